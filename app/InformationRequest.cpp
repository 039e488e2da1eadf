/*
 * Answers a run whose one argument asks for the help or the version, by matching that word exactly
 * and passing the text for it to WriteInformation, whose result becomes the exit code. The
 * returned bool tells the caller whether the argument was such a word.
 */
#include "app/InformationRequest.h"

#include <string>

#include "common/InformationText.h"
#include "common/VersionText.h"

namespace quorvane {
namespace {

// The exit statuses told here are set elsewhere and must change together with them: 0, 1 and 2 in
// RunQuorvaneApp, 130 and 143 in SignalStop as 128 plus the signal's number (SIGINT is 2, SIGTERM
// 15). Each branch of the #if ends the literal with its own semicolon.
constexpr std::string_view kUsage =
    "Usage: quorvane DEFINITION-FILE COURSE-DATABASE\n"
    "Loads the course definition file DEFINITION-FILE into COURSE-DATABASE: the\n"
    "path of an existing SQLite course database, or a PostgreSQL connection URI\n"
    "(postgresql://user@host/dbname) or connection string (host=... dbname=...),\n"
    "or odbc: and an ODBC connection string (odbc:DSN=courses).\n"
    "Rows are only ever added, never changed.\n"
    "\n"
    "Texts go to standard error, one line each: to a file or a pipe every\n"
    "text, at a terminal only those of the blocks that failed, a status line\n"
    "and a summary. A block not stored in full ends in \"returned FALSE.\"; the\n"
    "exit status is 0 all the same, 2 when the database threw away rows\n"
    "already reported as stored, 1 when an unexpected failure stopped the run.\n"
    "Ctrl-C (SIGINT) or SIGTERM stops the load at a block's end, with what it\n"
    "stored committed (exit status 130 or 143); a second one ends it at once.\n"
    "A file named --help or --version is loaded as ./--help or ./--version.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
#ifdef _WIN32
    // The zip carries the manual pages as text, beside the programs.
    "See manual\\quorvane.1.txt, and manual\\quorvane.5.txt for the file format,\n"
    "in the folder of this program.\n";
#else
    "See man quorvane, and man 5 quorvane for the file format.\n";
#endif

}  // namespace

bool AnswerInformationRequest(std::string_view only_argument, int& exit_code) {
  if (only_argument == "--help") {
    exit_code = WriteInformation("quorvane", kUsage);
  } else if (only_argument == "--version") {
    exit_code = WriteInformation("quorvane", VersionText("quorvane"));
  } else {
    // `exit_code` is left untouched, so it has a meaning only after true. `./--help` ends up here
    // as well.
    return false;
  }
  return true;
}

}  // namespace quorvane
