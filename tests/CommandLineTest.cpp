/*
 * Checks how the program's parameters are read, along two routes: GetParameters splits one text at
 * spaces and tabs, while ParametersFromArguments takes arguments that are already separate. Both
 * fill a ParameterList, whose slots after the last parameter must read as empty. Where the
 * arguments hold no double quotes, the two routes are run on the same input and must agree on the
 * list and on whether it kept to the limit of ten. Arguments that do hold quotes are tested on
 * their own, since splitting would drop the quotes.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/CommandLine.h"

namespace quorvane {
namespace {

struct SplitCase {
  const char* text;
  // False as soon as an eleventh non-empty parameter turns up; the first ten are expected in the
  // list even then.
  bool result;
  std::vector<std::string> parameters;
};

// A quote only switches whether blanks separate, and is itself dropped, so a"b c"d gives the
// single parameter ab cd. A quote left open runs to the end of the text.
TEST(GetParametersTest, SplitsByItsOwnRules) {
  const SplitCase cases[] = {
      {"defs.txt courses.mdb", true, {"defs.txt", "courses.mdb"}},
      {"defs.txt\t\tcourses.mdb  ", true, {"defs.txt", "courses.mdb"}},
      {"\"C:\\My Files\\defs.txt\" courses.mdb", true, {"C:\\My Files\\defs.txt", "courses.mdb"}},
      {"a\"b c\"d", true, {"ab cd"}},
      {"\"\" x y", true, {"x", "y"}},
      {"\" x\" y", true, {" x", "y"}},
      {"x \" y\"", true, {"x", " y"}},
      {"\"a b", true, {"a b"}},
      {"\"a\tb\"", true, {"a\tb"}},
      {"", true, {}},
      {" \t\"\" \"\"\t", true, {}},
      {"a\rb\nc", true, {"a\rb\nc"}},  // only space and tab separate
      {"1 2 3 4 5 6 7 8 9 10", true, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
      {"1 2 3 4 5 6 7 8 9 10 11", false, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
      {"1 2 3 4 5 6 7 8 9 10 \"\" ", true, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
  };
  for (const auto& [text, result, expected] : cases) {
    ParameterList parameters;
    EXPECT_EQ(GetParameters(text, parameters), result) << text;
    // Goes over all slots, not just the expected ones, so a surplus parameter fails too: with two
    // expected, the third slot onwards must be empty.
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      EXPECT_EQ(parameters[i], i < expected.size() ? expected[i] : "") << text << " slot " << i + 1;
    }
  }
}

// The parameter text that start-up rebuilt from the arguments before it took
// them as they are: each argument in double quotes.
std::string RebuiltParameterText(const std::vector<const char*>& arguments) {
  std::string text;
  for (const char* argument : arguments) {
    // Testing for an empty text is enough to find the first argument, because even an empty
    // argument leaves its two quotes behind.
    if (!text.empty()) text.push_back(' ');
    text.append("\"").append(argument).append("\"");
  }
  return text;
}

TEST(ParametersFromArgumentsTest, ArgumentsWithoutQuotesGiveWhatTheRebuiltTextGave) {
  struct Case {
    std::vector<const char*> arguments;  // without the program's name
    // Counts non-empty arguments only: ten and an empty one stay within the limit.
    bool within_limit;
    std::vector<std::string> parameters;
  };
  const Case cases[] = {
      {{"defs.txt", "courses.db"}, true, {"defs.txt", "courses.db"}},
      {{"my defs.txt", "courses.db"}, true, {"my defs.txt", "courses.db"}},
      {{"", "a", ""}, true, {"a"}},  // an empty argument gives no parameter
      {{"tab\there", " lead", "trail\t", " "}, true, {"tab\there", " lead", "trail\t", " "}},
      {{"line\nbreak", "C:\\dir\\", "\\"}, true, {"line\nbreak", "C:\\dir\\", "\\"}},
      {{}, true, {}},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, true, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", ""},
       true,
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"},
       false,
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
      {{"", "1", "2", "3", "4", "5", "6", "7", "8", "9", "", "10", "11", "12"},
       false,
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
  };
  for (const auto& [arguments, within_limit, expected] : cases) {
    const std::string text = RebuiltParameterText(arguments);
    SCOPED_TRACE(text);
    const CommandLineParameters taken = ParametersFromArguments(arguments);
    EXPECT_EQ(taken.within_limit, within_limit);
    for (std::size_t i = 0; i < taken.list.size(); ++i) {
      EXPECT_EQ(taken.list[i], i < expected.size() ? expected[i] : "") << "slot " << i + 1;
    }
    ParameterList split;
    EXPECT_EQ(GetParameters(text, split), taken.within_limit);
    EXPECT_EQ(split, taken.list);
  }
}

TEST(ParametersFromArgumentsTest, DoubleQuotesAreKeptAsTheyStand) {
  // Linux file names may hold double quotes; a rebuilt text could not.
  const std::pair<std::vector<const char*>, std::vector<std::string>> cases[] = {
      {{"a\"b.txt", "c.db"}, {"a\"b.txt", "c.db"}},
      {{"\"", "\"\"", "x\" \"y"}, {"\"", "\"\"", "x\" \"y"}},
  };
  for (const auto& [arguments, expected] : cases) {
    const CommandLineParameters taken = ParametersFromArguments(arguments);
    EXPECT_TRUE(taken.within_limit);
    // The list needs a free slot after the expected parameters, because the next check reads it.
    EXPECT_EQ(std::vector<std::string>(taken.list.begin(), taken.list.begin() + expected.size()), expected);
    EXPECT_EQ(taken.list[expected.size()], "");
  }
}

}  // namespace
}  // namespace quorvane
