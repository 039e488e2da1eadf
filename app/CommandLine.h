#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quorvane {

using ParameterList = std::array<std::string, 10>;

// Joins already-split arguments back into one parameter text, each argument
// in double quotes, so that GetParameters splits them as the user gave them.
std::string BuildParameterText(int argc, const char* const* argv);

// Splits a parameter text into at most ten parameters. Spaces and tabs
// separate; double quotes switch quoting on and off and are never part of a
// parameter. Returns false at the first character of an eleventh parameter,
// with the first ten in `parameters`. Only appends to empty slots.
bool GetParameters(std::string_view parameter_text, ParameterList& parameters);

}  // namespace quorvane
