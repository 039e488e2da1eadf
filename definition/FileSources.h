#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "definition/LineReader.h"

namespace quorvane {

// Opens an existing file read-only; never creates or changes it. Returns null
// when the path cannot be opened or names a directory; errno then tells why.
// A failing read throws std::system_error. On Windows (UTF-8
// path) other programs may read the file while it is open but not write it,
// and a file that another program holds open for writing is not opened.
std::unique_ptr<ByteSource> OpenFileSource(const std::string& path);

// Reads the first `count` bytes of `source` into `start`: fewer where it
// ends first, or where a read would wait (a pipe whose writer pauses), so
// that this never waits. Returns the source, which gives those bytes again
// and then the rest.
std::unique_ptr<ByteSource> ReadStart(std::unique_ptr<ByteSource> source, std::size_t count, std::string& start);

// Bytes held in memory, for tests and the fuzzer.
std::unique_ptr<ByteSource> MakeMemorySource(std::string bytes);

}  // namespace quorvane
