// quorvane.exe: the console program. It behaves as on Linux: texts on
// standard error, one line each, a notice that waits for Enter only at a
// console, and --help or --version as the whole parameter text answered on
// standard output. Both streams are binary (BinaryStandardStreams.cpp).
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/StandardErrorChannel.h"
#include "app/TerminalChannel.h"
#include "app/InformationRequest.h"
#include "app/windows/CommandLineText.h"
#include "app/windows/ConsoleNotice.h"
#include "app/windows/ConsoleStop.h"
#include "app/windows/Run.h"

int main() {
  // The text starts at its first parameter; spaces and tabs may follow it.
  const std::string text = quorvane::ProcessParameterText();
  const std::string_view only_word = std::string_view(text).substr(0, text.find_last_not_of(" \t") + 1);
  if (int exit_code = 0; quorvane::AnswerInformationRequest(only_word, exit_code)) return exit_code;
  // Ctrl-C, Ctrl-Break and the console's close stop a load at a block's end.
  quorvane::ConsoleStop stop;
  quorvane::StandardErrorChannel standard_error;
  // At a console, and only there, a user sees the failures, where the load
  // is, and a summary; files and pipes get every text.
  std::optional<quorvane::TerminalChannel> console;
  if (DWORD mode = 0; ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0) console.emplace(standard_error);
  quorvane::DiagnosticChannel& diagnostics = console ? static_cast<quorvane::DiagnosticChannel&>(*console) : standard_error;
  quorvane::ConsoleNotice notice;
  const int exit_code = quorvane::RunQuorvane(diagnostics, notice, console ? &*console : nullptr, &stop);
  if (console) console->ClearStatus();
  diagnostics.Flush();
  return exit_code;
}
