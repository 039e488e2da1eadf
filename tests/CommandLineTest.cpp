#include <gtest/gtest.h>

#include "app/CommandLine.h"

namespace quorvane {
namespace {

struct SplitCase {
  const char* text;
  bool result;
  std::vector<std::string> parameters;
};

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
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      EXPECT_EQ(parameters[i], i < expected.size() ? expected[i] : "") << text << " slot " << i + 1;
    }
  }
}

TEST(GetParametersTest, RebuiltArgumentsSplitAsGiven) {
  struct Case {
    std::vector<const char*> argv;
    bool result;
    std::vector<std::string> parameters;
  };
  const Case cases[] = {
      {{"quorvane", "my defs.txt", "courses.db"}, true, {"my defs.txt", "courses.db"}},
      {{"quorvane", "", "a", ""}, true, {"a"}},  // an empty argument gives no parameter
      {{"quorvane", "tab\there", "b"}, true, {"tab\there", "b"}},
      {{"quorvane"}, true, {}},
      {{"quorvane", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"},
       false,
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
  };
  for (const auto& [argv, result, expected] : cases) {
    ParameterList parameters;
    const std::string text = BuildParameterText(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(GetParameters(text, parameters), result) << text;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      EXPECT_EQ(parameters[i], i < expected.size() ? expected[i] : "") << text << " slot " << i + 1;
    }
  }
}

}  // namespace
}  // namespace quorvane
