/*
 * Reads the command line from left to right into one ExportArguments and stops at the first
 * argument that decides the outcome: a request for help or the version, or a mistake, whose text
 * goes into problem. Otherwise the result names one database and the courses asked for, where none
 * means no restriction.
 */
#include "tools/export/ExportArguments.h"

#include <algorithm>

namespace quorvane::exporter {
namespace {

ExportArguments Wrong(std::string problem) {
  ExportArguments wrong;
  wrong.action = ExportArguments::Action::kWrong;
  wrong.problem = std::move(problem);
  return wrong;
}

}  // namespace

ExportArguments ParseExportArguments(std::span<const char* const> arguments) {
  ExportArguments parsed;
  bool options_ended = false;
  bool have_database = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // A lone "-" is too short to be an option and is taken as the DATABASE.
    if (!options_ended && argument.size() >= 2 && argument.front() == '-') {
      if (argument == "--") {
        options_ended = true;
        continue;
      }
      if (argument == "--help" || argument == "--version") {
        parsed.action = argument == "--help" ? ExportArguments::Action::kHelp : ExportArguments::Action::kVersion;
        return parsed;
      }
      if (argument != "--course" && !argument.starts_with("--course=")) {
        return Wrong("unknown option " + std::string(argument));
      }
      std::string_view id;
      if (argument == "--course") {
        if (i + 1 == arguments.size()) return Wrong("--course needs an ID");
        // The next argument is the ID whatever it looks like: after --course, even "--help" is
        // one.
        id = arguments[++i];
      } else {
        // Cut at the first "=", so --course=a=b asks for the course "a=b".
        id = argument.substr(argument.find('=') + 1);
      }
      if (id.empty()) return Wrong("--course needs an ID");
      if (std::find(parsed.courses.begin(), parsed.courses.end(), id) == parsed.courses.end()) {
        parsed.courses.emplace_back(id);
      }
      continue;
    }
    // Before the count, so that an empty argument (often an unset shell
    // variable) is named as such wherever it stands.
    if (argument.empty()) return Wrong("an empty argument was given");
    if (have_database) return Wrong("more than one DATABASE given");
    parsed.database = std::string(argument);
    have_database = true;
  }
  if (!have_database) return Wrong("no DATABASE given");
  return parsed;
}

}  // namespace quorvane::exporter
