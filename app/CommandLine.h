#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace quorvane {

using ParameterList = std::array<std::string, 10>;

// The parameters as the platform layer hands them to the application.
struct CommandLineParameters {
  ParameterList list;
  // False when the command line held an eleventh parameter; `list` then
  // holds the first ten.
  bool within_limit = true;
};

// Where the platform gives the arguments already split (POSIX argv, less
// the program's name): the non-empty ones in order. An argument is taken as
// it stands, double quotes and all, since nothing rebuilt a text from it.
CommandLineParameters ParametersFromArguments(std::span<const char* const> arguments);

// Where the platform gives one command-line text (Windows): splits it into
// at most ten parameters. Spaces and tabs separate; double quotes switch
// quoting on and off and are never part of a parameter. Returns false at
// the first character of an eleventh parameter, with the first ten in
// `parameters`. Only appends to empty slots.
bool GetParameters(std::string_view parameter_text, ParameterList& parameters);

}  // namespace quorvane
