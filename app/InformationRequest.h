#pragma once

#include <string_view>

namespace quorvane {

// quorvane --help and quorvane --version: `only_argument` is the one argument
// of the run. For either word it prints the usage or the version on standard
// output, sets `exit_code` (1 when that cannot be written, as
// WriteInformation says) and returns true; any other argument is a parameter
// as ever, and so are these words among others.
bool AnswerInformationRequest(std::string_view only_argument, int& exit_code);

}  // namespace quorvane
