#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// The parameter text of a Windows command line: what follows the program's
// own name. A line that begins with a double quote loses everything up to
// and including the next double quote (or all of it, when there is none);
// any other line everything up to its first character of code 32 or less.
// Then every following character of code 1 to 32 goes too.
std::string_view SkipProgramName(std::string_view command_line);

// This process's parameter text: its raw command line (GetCommandLineW) in
// UTF-8 without the program's name. The C runtime's argv is not used: it
// splits by other rules ("C:\dir\" x.db is one argument there).
std::string ProcessParameterText();

}  // namespace quorvane
