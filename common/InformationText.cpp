/*
 * Writes and flushes a text at once, so that a failure which buffering would hide still reaches
 * the exit code.
 */
#include "common/InformationText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/FailedWrite.h"

namespace quorvane {

int WriteInformation(std::string_view program, std::string_view text) {
  // Cleared so that an older errno is not reported as the reason.
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  if (written) return 0;
  const int error = FailedWriteReason(errno);
  const std::string reason = error != 0 ? std::strerror(error) : "unknown error";
  std::fprintf(stderr, "%.*s: write error: %s\n", static_cast<int>(program.size()), program.data(), reason.c_str());
  return 1;
}

}  // namespace quorvane
