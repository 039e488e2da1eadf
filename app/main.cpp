// The POSIX start-up of quorvane: the arguments come already split.
#include <unistd.h>

#include <csignal>
#include <optional>
#include <span>

#include "app/CommandLine.h"
#include "app/StandardErrorChannel.h"
#include "app/TerminalChannel.h"
#include "app/InformationRequest.h"
#include "app/Notice.h"
#include "app/QuorvaneApp.h"
#include "app/SignalStop.h"
#include "common/StandardDescriptors.h"

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard stream would otherwise be
  // taken by the first file or socket, which would then receive the texts.
  if (!quorvane::OpenClosedStandardDescriptors()) return 1;
  // A closed standard error must not kill a load halfway.
  std::signal(SIGPIPE, SIG_IGN);
  if (int exit_code = 0; argc == 2 && quorvane::AnswerInformationRequest(argv[1], exit_code)) return exit_code;
  // Before any thread: SIGINT and SIGTERM stop a load at a block's end.
  quorvane::SignalStop stop;
  quorvane::StandardErrorChannel standard_error;
  // At a terminal, and only there, a user sees the failures, where the load
  // is, and a summary; files and pipes get every text.
  std::optional<quorvane::TerminalChannel> terminal;
  if (::isatty(STDERR_FILENO)) terminal.emplace(standard_error);
  quorvane::DiagnosticChannel& diagnostics = terminal ? static_cast<quorvane::DiagnosticChannel&>(*terminal) : standard_error;
  quorvane::TerminalNotice notice;
  const int exit_code = quorvane::RunQuorvaneApp(
      [&] {
        const std::span<const char* const> arguments(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0);
        return quorvane::ParametersFromArguments(arguments.empty() ? arguments : arguments.subspan(1));
      },
      diagnostics, notice, terminal ? &*terminal : nullptr, &stop);
  if (terminal) terminal->ClearStatus();
  diagnostics.Flush();
  stop.EndAsRequested();
  return exit_code;
}
