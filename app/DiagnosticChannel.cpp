#include "app/DiagnosticChannel.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/OneLineText.h"

namespace quorvane {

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
