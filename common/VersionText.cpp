/*
 * Builds one string from the caller's program name and kVersion, with a newline ending each of its
 * three lines.
 */
#include "common/VersionText.h"

#include "QuorvaneVersion.h"

namespace quorvane {

std::string VersionText(std::string_view program) {
  return std::string(program) + " " + kVersion +
         "\n"
         "Copyright (c) 2026 The Quorvane developers\n"
         "Released under the MIT licence, without any warranty.\n";
}

}  // namespace quorvane
