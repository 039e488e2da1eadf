/*
 * Writes the notice through StandardErrorChannel, then, if input and error are both consoles,
 * prompts and blocks until a line end is read.
 */
#include "app/windows/ConsoleNotice.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "app/StandardErrorChannel.h"

namespace quorvane {
namespace {

// GetConsoleMode fails for files, pipes and missing handles, so those count as no console.
bool IsConsole(DWORD standard_handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(standard_handle), &mode) != 0;
}

}  // namespace

void ConsoleNotice::Show(std::string_view caption, std::string_view text) {
  std::string line(caption);
  line.append(": ");
  line.append(text);
  StandardErrorChannel().Write(line);  // out before the prompt
  if (!IsConsole(STD_INPUT_HANDLE) || !IsConsole(STD_ERROR_HANDLE)) return;
  static constexpr char kPrompt[] = "Press Enter to continue.";
  DWORD written = 0;
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  ::WriteFile(error, kPrompt, sizeof kPrompt - 1, &written, nullptr);
  // A console in line mode hands over a line once Enter is pressed.
  char buffer[256];
  // Input longer than the buffer takes several reads; a failed or empty read also ends the wait.
  DWORD n = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0 &&
         std::memchr(buffer, '\n', n) == nullptr) {
  }
  ::WriteFile(error, "\n", 1, &written, nullptr);
}

}  // namespace quorvane
