/*
 * Holds the command line's contract: the help text and the parsed result. The parser reports a bad
 * command line through the result's action and problem rather than by an exception of its own, so
 * a caller looks at the action before it uses the other fields.
 */
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::check {

// Adjacent literals join into one string, so the #ifdef inside the initializer picks just the
// closing line.
inline constexpr std::string_view kUsage =
    "Usage: quorvane-check [--strict] [--database DATABASE] FILE...\n"
    "Explains how quorvane would read each course definition FILE: one finding\n"
    "per line as FILE:LINE: error|warning: MESSAGE, then a summary per file.\n"
    "Errors are what makes a load lose a block or what the file plainly means\n"
    "by it; warnings are what is only unusual: lines a load skips and values it\n"
    "keeps otherwise than written.\n"
    "\n"
    "  --database DATABASE  also try the load on DATABASE (an SQLite file, a\n"
    "                       PostgreSQL URI or connection string, odbc: and an\n"
    "                       ODBC connection string, or a Jet .mdb file) and\n"
    "                       roll it back: nothing changes\n"
    "  --strict             warnings fail the check too\n"
    "  --help               show this help and exit\n"
    "  --version            show the version and exit\n"
    "\n"
    "Exit status: 0 no errors (with --strict: no findings), 1 errors found (with\n"
    "--strict: any finding), 2 a FILE or DATABASE cannot be read or the arguments\n"
    "are wrong, 3 the output was closed before the report's end (| head).\n"
#ifdef _WIN32
    "See manual\\quorvane-check.1.txt in the folder of this program.\n"
#else
    "See man quorvane-check.\n"
#endif
    ;

// For kCheck the parser leaves at least one file. For kHelp and kVersion the fields hold what came
// before that option, possibly nothing.
struct CheckArguments {
  enum class Action { kCheck, kHelp, kVersion, kWrong };
  Action action = Action::kCheck;
  // Unset without --database; the parser refuses an empty name.
  std::optional<std::string> database;
  bool strict = false;  // warnings fail the check too
  // In the order given, duplicates kept.
  std::vector<std::string> files;
  std::string problem;  // what is wrong, for kWrong
};

// Reads the arguments after the program's name. "--" ends the options, so
// that a FILE may begin with "-".
CheckArguments ParseCheckArguments(std::span<const char* const> arguments);

}  // namespace quorvane::check
