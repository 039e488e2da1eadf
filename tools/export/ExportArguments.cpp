/*
 * Reads the command line from left to right into one ExportArguments. Options and the single
 * DATABASE may come in any order until "--", after which everything is taken as a DATABASE. The
 * first mistake, --help or --version ends the reading at once, so what follows it is not looked
 * at.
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
      // Gives nullopt when the argument is not this option, as "--courses" is not "--course".
      // "--course=C1" gives C1; "--course C1" does too and moves `i` on, so that C1 is not read
      // again as the DATABASE. With nothing after it the value is empty, which the callers refuse.
      const auto value_of = [&](std::string_view option) -> std::optional<std::string_view> {
        if (argument == option) return i + 1 < arguments.size() ? std::optional(std::string_view(arguments[++i])) : "";
        if (argument.starts_with(option) && argument.size() > option.size() && argument[option.size()] == '=') {
          return argument.substr(option.size() + 1);
        }
        return std::nullopt;
      };
      if (const auto id = value_of("--course")) {
        if (id->empty()) return Wrong("--course needs an ID");
        // An ID given twice is kept once, at its first place.
        if (std::find(parsed.courses.begin(), parsed.courses.end(), *id) == parsed.courses.end()) {
          parsed.courses.emplace_back(*id);
        }
        continue;
      }
      if (const auto file = value_of("--output")) {
        if (file->empty()) return Wrong("--output needs a FILE");
        if (parsed.output) return Wrong("more than one --output given");
        parsed.output = std::string(*file);
        continue;
      }
      return Wrong("unknown option " + std::string(argument));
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
