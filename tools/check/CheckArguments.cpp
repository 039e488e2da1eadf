/*
 * Reads the command line in one pass from left to right. The first help, version or faulty
 * argument returns at once, so whatever follows it is not looked at.
 */
#include "tools/check/CheckArguments.h"

namespace quorvane::check {
namespace {

CheckArguments Wrong(std::string problem) {
  CheckArguments wrong;
  wrong.action = CheckArguments::Action::kWrong;
  wrong.problem = std::move(problem);
  return wrong;
}

}  // namespace

CheckArguments ParseCheckArguments(std::span<const char* const> arguments) {
  CheckArguments parsed;
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // A lone "-" is shorter than two characters and so counts as a file. Files and options may be
    // mixed freely until "--".
    if (options_ended || argument.size() < 2 || argument.front() != '-') {
      parsed.files.emplace_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
    } else if (argument == "--help") {
      parsed.action = CheckArguments::Action::kHelp;
      return parsed;
    } else if (argument == "--version") {
      parsed.action = CheckArguments::Action::kVersion;
      return parsed;
    } else if (argument == "--strict") {
      parsed.strict = true;
    } else if (argument == "--database" || argument.starts_with("--database=")) {
      std::string_view database;
      if (argument == "--database") {
        if (i + 1 == arguments.size()) return Wrong("--database needs a DATABASE");
        // The next argument is taken as it stands, even with a leading "-": "--database --strict"
        // names a database "--strict" and leaves strict off.
        database = arguments[++i];
      } else {
        database = argument.substr(argument.find('=') + 1);
      }
      if (database.empty()) return Wrong("--database needs a DATABASE");
      if (parsed.database) return Wrong("--database may be given only once");
      parsed.database = std::string(database);
    } else {
      return Wrong("unknown option " + std::string(argument));
    }
  }
  // Help and version have returned by now, so only a check needs a FILE.
  if (parsed.files.empty()) return Wrong("no FILE given");
  return parsed;
}

}  // namespace quorvane::check
