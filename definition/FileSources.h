#pragma once

#include <memory>
#include <string>

#include "definition/LineReader.h"

namespace quorvane {

// Opens an existing file read-only; never creates or changes it. Returns null
// when the path cannot be opened or names a directory.
std::unique_ptr<ByteSource> OpenFileSource(const std::string& path);

// Bytes held in memory, for tests and the fuzzer.
std::unique_ptr<ByteSource> MakeMemorySource(std::string bytes);

}  // namespace quorvane
