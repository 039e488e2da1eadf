// The POSIX start-up of quorvane: the arguments come already split.
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "QuorvaneVersion.h"
#include "app/CommandLine.h"
#include "app/DiagnosticChannel.h"
#include "app/Notice.h"
#include "app/QuorvaneApp.h"
#include "common/StandardDescriptors.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: quorvane DEFINITION-FILE COURSE-DATABASE\n"
    "Loads the course definition file DEFINITION-FILE into COURSE-DATABASE: the\n"
    "path of an existing SQLite course database, or a PostgreSQL connection URI\n"
    "(postgresql://user@host/dbname) or connection string (host=... dbname=...),\n"
    "or odbc: and an ODBC connection string (odbc:DSN=courses).\n"
    "Rows are only ever added, never changed.\n"
    "\n"
    "Progress and errors go to standard error, one line per text; the exit\n"
    "status is 0 unless an unexpected failure stopped the run. A file named\n"
    "--help or --version is loaded as ./--help or ./--version.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "See man quorvane, and man 5 quorvane for the file format.\n";

// quorvane --help and quorvane --version, as the only argument; anything
// else is a load, also when these words stand among other arguments.
bool AnswersInformationRequest(int argc, char** argv, int& exit_code) {
  if (argc != 2) return false;
  const std::string_view argument = argv[1];
  if (argument == "--help") {
    std::fputs(kUsage.data(), stdout);
  } else if (argument == "--version") {
    std::printf("quorvane %s\n", quorvane::kVersion);
  } else {
    return false;
  }
  exit_code = std::fflush(stdout) == 0 ? 0 : 1;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard stream would otherwise be
  // taken by the first file or socket, which would then receive the texts.
  if (!quorvane::OpenClosedStandardDescriptors()) return 1;
  // A closed standard error must not kill a load halfway.
  std::signal(SIGPIPE, SIG_IGN);
  if (int exit_code = 0; AnswersInformationRequest(argc, argv, exit_code)) return exit_code;
  quorvane::StandardErrorChannel diagnostics;
  quorvane::TerminalNotice notice;
  try {
    const std::span<const char* const> arguments(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0);
    quorvane::QuorvaneApp app(quorvane::ParametersFromArguments(arguments.empty() ? arguments : arguments.subspan(1)),
                              diagnostics, notice);
    app.InitInstance();
    // The one exit code that tells of an outcome: rows reported as stored
    // were lost after all.
    return app.RowsLost() ? 2 : 0;
  } catch (const std::bad_alloc&) {
    diagnostics.Write("Quorvane stopped: out of memory.");
  } catch (const std::exception& error) {
    diagnostics.Write(std::string("Quorvane stopped: ") + error.what());
  } catch (...) {
    diagnostics.Write("Quorvane stopped: unknown error.");
  }
  return 1;
}
