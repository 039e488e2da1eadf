/*
 * Shows a text and, at a terminal, holds the program until the user answers.
 */
#include "app/Notice.h"

#include <unistd.h>

#include <string>

#include "app/StandardErrorChannel.h"

namespace quorvane {

void TerminalNotice::Show(std::string_view caption, std::string_view text) {
  std::string line(caption);
  line.append(": ");
  line.append(text);
  // The temporary channel flushes in its destructor, at the end of this statement.
  StandardErrorChannel().Write(line);  // out before the prompt
  if (!::isatty(STDIN_FILENO) || !::isatty(STDERR_FILENO)) return;
  static constexpr std::string_view kPrompt = "Press Enter to continue.";
  (void)!::write(STDERR_FILENO, kPrompt.data(), kPrompt.size());
  char c = 0;
  // End of input or a read error ends the wait too.
  while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
  }
  (void)!::write(STDERR_FILENO, "\n", 1);
}

}  // namespace quorvane
