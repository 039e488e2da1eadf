// The texts that quorvane-check's findings are made of.
#include <gtest/gtest.h>

#include <array>

#include "tools/check/MessageText.h"
#include "tools/check/NearestName.h"

namespace quorvane::check {
namespace {

TEST(NearestNameTest, SuggestsOnlyLikelyMisspellings) {
  constexpr std::array<std::string_view, 4> kNames{"AudioMode", "ModuleName", "CourseID", "#END"};
  // A word that is already a name gets no suggestion, since nothing is misspelt. A difference of
  // case, one letter lost or added, or two swapped (AuidoMode) is near enough; Course, two letters
  // short of CourseID, is not.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"AudioMod", "AudioMode"},    {"audiomode", "AudioMode"}, {"AuidoMode", "AudioMode"},
      {"ModuleNames", "ModuleName"}, {"#end", "#END"},          {"END", "#END"},
      {"CourseId", "CourseID"},     {"Course", std::nullopt},   {"Name", std::nullopt},
      {"AudioMode", std::nullopt},  {"", std::nullopt},         {"Something", std::nullopt},
  };
  for (const auto& [word, expected] : cases) EXPECT_EQ(NearestName(word, kNames), expected) << word;
}

TEST(MessageTextTest, ShownTextsStayOnOneLineAsALoadReadsThem) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
      {"a\rb\x7F", "\"a\\rb\\x7F\""},
      {"line\nbreak\x1B", "\"line\\nbreak\\x1B\""},
      {"Caf\xE9", "\"Caf\xC3\xA9\""},
      {std::string_view("nul\0end", 7), "\"nul\""},  // up to the NUL, as a load stores it
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(Shown(text), shown);
  // The text is cut after 80 characters, 70 x and 10 y, and the dots stand for the rest; the
  // two-byte letter that comes next is left out whole instead of being split.
  const std::string cut = Shown(std::string(70, 'x') + std::string(10, 'y') + "\xC3\xA9" + "tail");
  EXPECT_EQ(cut, "\"" + std::string(70, 'x') + std::string(10, 'y') + "...\"");
  // OneLine adds no quotes, and a tab comes out as \x09 while a line break comes out as \n.
  EXPECT_EQ(OneLine("AddSubCourseRecord : x\ty"), "AddSubCourseRecord : x\\x09y");
  EXPECT_EQ(OneLine("Cannot open course database c.db\nx: reason"), "Cannot open course database c.db\\nx: reason");
}

}  // namespace
}  // namespace quorvane::check
