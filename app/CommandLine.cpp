/*
 * Brings either form of command line into a list of ten slots filled from the front, so a slot
 * left unused stays an empty string.
 */
#include "app/CommandLine.h"

namespace quorvane {

CommandLineParameters ParametersFromArguments(std::span<const char* const> arguments) {
  CommandLineParameters parameters;
  std::size_t taken = 0;
  for (const char* argument : arguments) {
    if (argument[0] == '\0') continue;
    if (taken == parameters.list.size()) {
      parameters.within_limit = false;
      break;
    }
    parameters.list[taken++] = argument;
  }
  return parameters;
}

bool GetParameters(std::string_view parameter_text, ParameterList& parameters) {
  std::size_t begun = 0;
  bool open = false;
  bool quoting = false;
  for (const char c : parameter_text) {
    // A quote neither begins nor ends a parameter: a" b"c d gives "a bc" and "d", and a pair of
    // quotes with nothing between them gives no parameter.
    if (c == '"') {
      quoting = !quoting;
    } else if ((c == ' ' || c == '\t') && !quoting) {
      open = false;
    } else {
      if (!open) {
        if (begun == parameters.size()) return false;
        ++begun;
        open = true;
      }
      parameters[begun - 1].push_back(c);
    }
  }
  return true;
}

}  // namespace quorvane
