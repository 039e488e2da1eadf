/*
 * Checks how a line is matched to a key and how its value is read, two steps that differ in what
 * separates key from value. A key may be followed by a space, a tab or the line's end, whereas the
 * value readers start after the first space and refuse a line that has just a tab. A refused line
 * leaves the target as it was, so the tests fill it beforehand with a value that no accepted case
 * expects.
 */
#include <gtest/gtest.h>

#include "definition/KeyTable.h"
#include "definition/Text.h"
#include "definition/ValueReaders.h"

namespace quorvane {
namespace {

TEST(ValueReadersTest, WordValueIsTheTrimmedTextAfterTheFirstSpace) {
  const std::pair<const char*, const char*> cases[] = {
      {"CourseID C1", "C1"},
      {"CourseID     C1", "C1"},
      {"CourseID A B", "A B"},
      {"CourseID\tA B", "B"},  // the value starts after the first space
      {"CourseID \"q\"", "\"q\""},
  };
  for (const auto& [line, expected] : cases) {
    std::string target = "before";
    EXPECT_TRUE(ReadWordValue(line, target)) << line;
    EXPECT_EQ(target, expected) << line;
  }
  std::string target = "before";
  EXPECT_FALSE(ReadWordValue("CourseID\tC1", target));
  EXPECT_EQ(target, "before");
}

TEST(ValueReadersTest, QuotedValues) {
  // White space outside the quotes is dropped, then the outermost pair; quotes further in stay. A
  // lone quote counts as both the opening and the closing one, so it gives an empty text rather
  // than a refusal.
  const std::pair<const char*, const char*> accepted[] = {
      {"CourseName \"abc\"", "abc"},
      {"CourseName \" abc \"", " abc "},
      {"CourseName \"say \"hi\"\"", "say \"hi\""},
      {"CourseName \"", ""},
      {"CourseName \"\"", ""},
      {"CourseName   \"abc\"  ", "abc"},
  };
  for (const auto& [line, expected] : accepted) {
    std::string target = "before";
    EXPECT_TRUE(ReadQuotedValue(line, target)) << line;
    EXPECT_EQ(target, expected) << line;
  }
  const char* const rejected[] = {
      "CourseName \"abc\" more", "CourseName abc", "CourseName abc\"", "CourseName \"abc", "CourseName\t\"abc\"",
  };
  for (const char* line : rejected) {
    std::string target = "before";
    EXPECT_FALSE(ReadQuotedValue(line, target)) << line;
    EXPECT_EQ(target, "before") << line;
  }
}

TEST(ValueReadersTest, IntegersFollowTheDecimalRule) {
  // The low 32 bits are kept and read as signed: 2147483648 becomes the lowest value, 4294967295
  // becomes -1 and 4294967296, two to the 32nd, becomes 0. Reading stops at the first character
  // that is no digit; with no digit read the result is 0, and the line is still accepted.
  const std::pair<const char*, std::int32_t> cases[] = {
      {"N 12abc", 12},       {"N abc", 0},           {"N -7", -7},
      {"N +7", 7},           {"N - 7", 0},           {"N 4294967296", 0},
      {"N 2147483648", -2147483647 - 1},             {"N 2147483647", 2147483647},
      {"N 12 topics", 12},   {"N \"5\"", 0},         {"N 4294967295", -1},
      {"N -2147483648", -2147483647 - 1},            {"N 99999999999999999999", 1661992959},
  };
  for (const auto& [line, expected] : cases) {
    std::int32_t target = 42;
    EXPECT_TRUE(ReadIntegerValue(line, target)) << line;
    EXPECT_EQ(target, expected) << line;
  }
  std::int32_t target = 42;
  EXPECT_FALSE(ReadIntegerValue("N\t5", target));
  EXPECT_EQ(target, 42);
}

TEST(TextTest, WhiteSpaceIsExactlyTheSixCharacters) {
  const std::string six = "\t\n\v\f\r ";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    EXPECT_EQ(IsWhiteSpace(c), six.find(c) != std::string::npos) << "byte " << byte;
  }
}

TEST(TextTest, TrimRemovesWhiteSpaceAtBothEndsOnly) {
  // The last case passes its length of 3, since a plain literal would end at its first zero byte
  // and test an empty text.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"a", "a"},
      {" \ta b\r ", "a b"},
      {"\xA0x\xA0", "\xA0x\xA0"},  // no byte above 127 is white space
      {"\x1Fx\x21", "\x1Fx\x21"},  // nor are the neighbours of the set
      {std::string_view("\0x\0", 3), std::string_view("\0x\0", 3)},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(TrimWhiteSpace(text), expected) << text;
}

TEST(KeyTestTest, ALineCarriesAKeyOnlyAtItsStart) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"CourseID C1", "CourseID", true},
      {"CourseID\tC1", "CourseID", true},
      {"CourseID", "CourseID", true},
      {"CourseIDX C1", "CourseID", false},
      {"ParentCourseID P1", "CourseID", false},
      {"X CourseID Y", "CourseID", false},
      {"courseid C1", "CourseID", false},
      {"CourseName \"has CourseID inside\"", "CourseID", false},
      {"CourseID \tC1", "CourseID", true},
      {"Course ID C1", "CourseID", false},
      {"", "CourseID", false},
  };
  for (const auto& [line, key, expected] : cases) {
    EXPECT_EQ(LineCarriesKey(line, key), expected) << line;
    // The first entry contains "CourseID", so a search inside words would show up. Both finders
    // return a pointer into this table, and for "ParentCourseID P1" that is the first entry, not
    // the one tested.
    const KeyRule table[] = {{"ParentCourseID", ValueForm::kWord}, {key, ValueForm::kWord}};
    EXPECT_EQ(FindCarriedKey(line, table) == &table[1], expected) << "key table, " << line;
    EXPECT_EQ(KeyIndex(table).Find(line) == &table[1], expected) << "key index, " << line;
  }
}

TEST(KeyTestTest, TheIndexFindsEachKeyOfTheBlocksAmongThoseThatBeginAlike) {
  for (const auto keys : {CourseKeys(), OriginalCourseKeys()}) {
    const KeyIndex index(keys);
    for (const KeyRule& rule : keys) {
      const std::string key(rule.key);
      for (const std::string& line : {key, key + " value", key + "\tvalue"}) {
        EXPECT_EQ(index.Find(line), &rule) << line;
      }
      // These expectations hold while no key equals another one less its last letter; a new key of
      // that sort would fail here even with a correct index.
      for (const std::string& line : {key + "X value", key.substr(0, key.size() - 1), "x" + key, " " + key}) {
        EXPECT_EQ(index.Find(line), nullptr) << line;
      }
    }
    EXPECT_EQ(index.Find(""), nullptr);
  }
}

}  // namespace
}  // namespace quorvane
