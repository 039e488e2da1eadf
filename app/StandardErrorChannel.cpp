#include "app/StandardErrorChannel.h"

#include <unistd.h>
#ifndef _WIN32
#include <poll.h>
#include <sys/stat.h>
#endif

#include <cerrno>
#include <climits>
#include <string>

#include "common/OneLineText.h"

namespace quorvane {

#ifdef _WIN32
// Windows documents no call that tells whether a write to a pipe would wait
// for its reader, so no text is taken to wait.
StandardErrorChannel::StandardErrorChannel() = default;

bool StandardErrorChannel::WouldWait(std::size_t) const { return false; }
#else
StandardErrorChannel::StandardErrorChannel() {
  struct stat info {};
  pipe_ = ::fstat(STDERR_FILENO, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

bool StandardErrorChannel::WouldWait(std::size_t length) const {
  if (!pipe_) return false;
  // A pipe that says it is writable takes PIPE_BUF bytes at once; a longer
  // text may still wait.
  if (length + 1 > PIPE_BUF) return true;
  pollfd ready{STDERR_FILENO, POLLOUT, 0};
  return ::poll(&ready, 1, 0) == 0;
}
#endif

void StandardErrorChannel::Write(std::string_view text) {
  // A path or value with a line break in it must not split the text.
  std::string escaped;
  if (HoldsControlCharacter(text)) {
    escaped = OneLineText(text);
    text = escaped;
  }
  // One write per text keeps lines whole when several programs share stderr.
  // The line is put together on the stack unless it is long.
  char short_line[256];
  std::string long_line;
  char* line = short_line;
  if (text.size() + 1 > sizeof short_line) {
    long_line.resize(text.size() + 1);
    line = long_line.data();
  }
  text.copy(line, text.size());
  line[text.size()] = '\n';
  const char* data = line;
  std::size_t left = text.size() + 1;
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
