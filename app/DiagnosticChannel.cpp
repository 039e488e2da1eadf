#include "app/DiagnosticChannel.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace quorvane {

void StandardErrorChannel::Write(std::string_view text) {
  // One write per text keeps lines whole when several programs share stderr.
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report to; the run goes on
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace quorvane
