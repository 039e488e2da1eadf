// The Windows command line: the program's name skipped as the C runtime's
// start-up does for GUI programs, and the rest split by GetParameters.
#include <gtest/gtest.h>
#include <windows.h>

#include "app/CommandLine.h"
#include "app/windows/CommandLineText.h"
#include "common/WindowsText.h"

namespace quorvane {
namespace {

TEST(SkipProgramNameTest, LeavesTheParameterText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"quorvane.exe defs.txt courses.db", "defs.txt courses.db"},
      {"\"C:\\Program Files\\Quorvane\\quorvanew.exe\" defs.txt", "defs.txt"},
      {"\"quorvane.exe\"defs.txt", "defs.txt"},  // the closing quote ends the name
      {"quorvane.exe\t \t defs.txt ", "defs.txt "},
      {"quorvane.exe\x01\x1f defs.txt", "defs.txt"},  // every code from 1 to 32 is skipped
      {"quorvane.exe\"a b\" c", "b\" c"},  // unquoted: the name ends at the first space
      {"\"no closing quote defs.txt", ""},
      {"quorvane.exe", ""},
      {"quorvane.exe   ", ""},
      {"", ""},
  };
  for (const auto& [line, text] : cases) EXPECT_EQ(SkipProgramName(line), text) << line;
}

TEST(SkipProgramNameTest, ATrailingBackslashInQuotesEndsNoParameterEarly) {
  // The C runtime reads \" as a quote inside the argument and gives one
  // argument here; GetParameters gives the folder and the database.
  ParameterList parameters;
  ASSERT_TRUE(GetParameters(SkipProgramName("quorvane.exe \"C:\\My Files\\\" x.db"), parameters));
  EXPECT_EQ(parameters[0], "C:\\My Files\\");
  EXPECT_EQ(parameters[1], "x.db");
}

TEST(WindowsTextTest, Utf8AndUtf16RoundTrip) {
  for (const std::string text : {"", "defs.txt", "d\xC3\xA9" "fs", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80"}) {
    EXPECT_EQ(Utf8FromWide(WideFromUtf8(text)), text);
  }
  EXPECT_EQ(WideFromUtf8("\xF0\x9F\x98\x80"), std::wstring(L"\xD83D\xDE00"));  // a surrogate pair
  EXPECT_EQ(WideFromUtf8("a\xFF" "b"), std::wstring(L"a\xFFFD" L"b"));
  EXPECT_EQ(Utf8FromWide(std::wstring(L"a\xD800" L"b")), "a\xEF\xBF\xBD" "b");  // a lone surrogate
}

}  // namespace
}  // namespace quorvane
