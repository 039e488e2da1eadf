#include "app/windows/CommandLineText.h"

#include <windows.h>

#include "common/WindowsText.h"

namespace quorvane {

std::string_view SkipProgramName(std::string_view command_line) {
  std::size_t at = 0;
  if (!command_line.empty() && command_line.front() == '"') {
    const std::size_t closing = command_line.find('"', 1);
    at = closing == std::string_view::npos ? command_line.size() : closing + 1;
  } else {
    while (at < command_line.size() && static_cast<unsigned char>(command_line[at]) > 32) ++at;
  }
  while (at < command_line.size() && static_cast<unsigned char>(command_line[at]) >= 1 &&
         static_cast<unsigned char>(command_line[at]) <= 32) {
    ++at;
  }
  return command_line.substr(at);
}

std::string ProcessParameterText() {
  // Characters up to 32 are the same in UTF-8 and UTF-16, so the name may be
  // skipped after the conversion.
  return std::string(SkipProgramName(Utf8FromWide(::GetCommandLineW())));
}

}  // namespace quorvane
