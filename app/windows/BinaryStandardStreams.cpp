// Linked into every Windows console program: standard output and standard
// error carry the bytes that the program writes, as on Linux, without a
// carriage return put before each line feed. Set before main runs, so that
// nothing is written in text mode first.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

[[maybe_unused]] const bool kBinaryStandardStreams = [] {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  return true;
}();

}  // namespace
