#pragma once

#include <string_view>

namespace quorvane {

// Writes `text`, a program's usage or version, to standard output and
// returns the exit code: 0, or 1 when it could not be written (a full disk,
// a closed pipe), which standard error then tells as
// "PROGRAM: write error: REASON". Every program answers --help and
// --version through here, so that all of them end alike.
int WriteInformation(std::string_view program, std::string_view text);

}  // namespace quorvane
