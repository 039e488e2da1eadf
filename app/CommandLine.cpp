#include "app/CommandLine.h"

namespace quorvane {

std::string BuildParameterText(int argc, const char* const* argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text.push_back(' ');
    text.push_back('"');
    text.append(argv[i]);
    text.push_back('"');
  }
  return text;
}

bool GetParameters(std::string_view parameter_text, ParameterList& parameters) {
  std::size_t begun = 0;
  bool open = false;
  bool quoting = false;
  for (const char c : parameter_text) {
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
