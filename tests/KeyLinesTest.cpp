// A key line as the block readers take it apart: which key it carries
// (KeyIndex) and what value it gives or why it abandons its block
// (ReadKeyValue); the trim that every line goes through first; and the key
// lines that quorvane-export writes, read back as the load reads them.
#include <gtest/gtest.h>

#include "common/OneLineText.h"
#include "definition/FileSources.h"
#include "definition/KeyTable.h"
#include "definition/LineReader.h"
#include "definition/Text.h"
#include "definition/ValueReaders.h"
#include "tools/export/KeyLines.h"

namespace quorvane {
namespace {

// Rule searches the tables in this order, so a key listed in both would resolve to its entry in
// kCourseKeys.
const std::span<const KeyRule> kKeyTables[] = {kCourseKeys, kOriginalCourseKeys};

// The entry of `key` in either block's key table.
const KeyRule& Rule(std::string_view key) {
  // The span is copied but its elements are not, so the reference returned below points into the
  // key table itself and outlives this loop.
  for (const std::span<const KeyRule> keys : kKeyTables) {
    for (const KeyRule& rule : keys) {
      if (rule.key == key) return rule;
    }
  }
  // A key that neither table holds ends the test with an exception instead of leaving the function
  // without a reference to return.
  throw std::invalid_argument(std::string(key));
}

// The key that a line carries: its first word, as KeyIndex finds it.
const KeyRule& CarriedRule(std::string_view line) { return Rule(line.substr(0, line.find_first_of(" \t"))); }

TEST(ReadKeyValueTest, TextValues) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // Words: the trimmed text after the key's space, inner spaces kept.
      {"CourseID C1", "C1"},
      {"CourseID     C1", "C1"},
      {"CourseID A B", "A B"},
      {"CourseID \tC1", "C1"},
      {"CourseID \"q\"", "\"q\""},
      {"ParentCourseID CourseID X", "CourseID X"},
      // Quoted texts: without the quotes; nothing else changes, and there
      // are no escapes.
      {"CourseName \"abc\"", "abc"},
      {"CourseName \" abc \"", " abc "},
      {"CourseName \"say \"hi\"\"", "say \"hi\""},
      {"CourseName \"", ""},
      {"CourseName \"\"", ""},
      {"CourseName   \"abc\"  ", "abc"},
      {"ModuleName \"AudioMode loud\"", "AudioMode loud"},
      // Enumerated values: exactly one of the allowed texts.
      {"AudioMode AUTO", "AUTO"},
      {"ToolbarDisplay TEXT", "TEXT"},
      {"FeedbackLevel   PARTIAL", "PARTIAL"},
  };
  for (const auto& [line, expected] : cases) {
    // CarriedRule cuts the line at its first space or tab, so "ParentCourseID CourseID X" is read
    // under ParentCourseID and the second word belongs to the value.
    const KeyLineRead read = ReadKeyValue(line, CarriedRule(line));
    EXPECT_FALSE(read.failure) << line;
    EXPECT_EQ(read.value.text, expected) << line;
  }
  // Rules without a list of allowed texts add no checks here, so this loop covers the enumerated
  // keys of the course block, each with every text it allows.
  for (const KeyRule& rule : kCourseKeys) {
    for (const std::string_view allowed : rule.allowed) {
      const std::string line = std::string(rule.key) + " " + std::string(allowed);
      EXPECT_EQ(ReadKeyValue(line, rule).value.text, allowed) << line;
    }
  }
}

// A count is an optional sign and the digits right after it; reading stops at the first other
// character, and no digits at all give 0. So "12abc" is 12, while "- 7" and "\"5\"" are 0. Bad
// digits never abandon the block.
TEST(ReadKeyValueTest, CountsFollowTheDecimalRule) {
  // Numbers too large wrap modulo 2^32 into the signed range instead of stopping at a limit:
  // 4294967296 is 2^32 and gives 0, 4294967295 gives -1, 2147483648 gives the minimum. The minimum
  // is written as a subtraction because 2147483648 does not fit a 32-bit int.
  const std::pair<std::string_view, std::int32_t> cases[] = {
      {"12abc", 12},         {"abc", 0},           {"-7", -7},
      {"+7", 7},             {"- 7", 0},           {"4294967296", 0},
      {"2147483648", -2147483647 - 1},             {"2147483647", 2147483647},
      {"12 topics", 12},     {"\"5\"", 0},         {"4294967295", -1},
      {"-2147483648", -2147483647 - 1},            {"99999999999999999999", 1661992959},
  };
  for (const auto& [text, expected] : cases) {
    const std::string line = "NoOfBlankTopicsStates " + std::string(text);
    const KeyLineRead read = ReadKeyValue(line, Rule("NoOfBlankTopicsStates"));
    EXPECT_FALSE(read.failure) << line;
    EXPECT_EQ(read.value.number, expected) << line;
    // The reported text stays whole even where the number stops early: "12 topics" counts as 12
    // but is reported in full.
    EXPECT_EQ(read.value_text, text) << line;
  }
}

// The separator is judged before the form of the value: a tab after CourseName abandons the block
// even though the quoted text behind it is well formed. In those cases, as with a missing value,
// the reported text is empty; otherwise it is the refused value with any quotes it had.
TEST(ReadKeyValueTest, LinesThatAbandonTheirBlock) {
  // The loop below unpacks this struct by position, so the order of its members must match the
  // names bound there.
  struct Rejected {
    std::string_view line;
    AbandonReason reason;
    std::string_view value_text;  // as the reader reports it
  };
  const Rejected cases[] = {
      {"CourseID", AbandonReason::kKeyWithoutValue, ""},
      {"Assistant", AbandonReason::kKeyWithoutValue, ""},
      {"NoOfBlankActionStates", AbandonReason::kKeyWithoutValue, ""},
      // Only a space separates a value, even where one follows later.
      {"CourseID\tC1", AbandonReason::kKeyFollowedByTab, ""},
      {"CourseID\tA B", AbandonReason::kKeyFollowedByTab, ""},
      {"CourseName\t\"abc\"", AbandonReason::kKeyFollowedByTab, ""},
      {"NoOfBlankTopicsStates\t5", AbandonReason::kKeyFollowedByTab, ""},
      {"CourseName \"abc\" more", AbandonReason::kQuotesMissing, "\"abc\" more"},
      {"CourseName abc", AbandonReason::kQuotesMissing, "abc"},
      {"CourseName abc\"", AbandonReason::kQuotesMissing, "abc\""},
      {"ModuleName \"abc", AbandonReason::kQuotesMissing, "\"abc"},
      {"OriginalCourseName Orig", AbandonReason::kQuotesMissing, "Orig"},
      {"AudioMode on", AbandonReason::kValueNotAllowed, "on"},
      {"AudioMode \"ON\"", AbandonReason::kValueNotAllowed, "\"ON\""},
      {"FeedbackLevel FULL please", AbandonReason::kValueNotAllowed, "FULL please"},
      {"Assistant AUTO", AbandonReason::kValueNotAllowed, "AUTO"},
  };
  for (const auto& [line, reason, value_text] : cases) {
    const KeyLineRead read = ReadKeyValue(line, CarriedRule(line));
    EXPECT_EQ(read.failure, reason) << line;
    EXPECT_EQ(read.value_text, value_text) << line;
  }
}

// A key counts only if the line starts with it, in the same case, and a space, a tab or the end of
// the line follows. A tab is enough here although ReadKeyValue then refuses it: the line is still
// recognised as that key's.
TEST(KeyIndexTest, ALineCarriesAKeyOnlyAtItsStart) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"CourseID C1", "CourseID", true},
      {"CourseID\tC1", "CourseID", true},
      {"CourseID", "CourseID", true},
      {"CourseID \tC1", "CourseID", true},
      {"CourseIDX C1", "CourseID", false},
      {"ParentCourseID P1", "CourseID", false},
      {"X CourseID Y", "CourseID", false},
      {"courseid C1", "CourseID", false},
      {"CourseName \"has CourseID inside\"", "CourseID", false},
      {"Course ID C1", "CourseID", false},
      {"", "CourseID", false},
  };
  for (const auto& [line, key, expected] : cases) {
    EXPECT_EQ(LineCarriesKey(line, key), expected) << line;
    // The first entry gives Find a longer key that ends in the tested one. "ParentCourseID P1"
    // must not yield the second entry, whose address is what the check compares.
    const KeyRule table[] = {{"ParentCourseID", ValueForm::kWord, &CourseBlockValues::parent_course_id},
                             {key, ValueForm::kWord, &CourseBlockValues::course_id}};
    EXPECT_EQ(KeyIndex(table).Find(line) == &table[1], expected) << line;
  }
}

TEST(KeyIndexTest, FindsEachKeyOfTheBlocksAmongThoseThatBeginAlike) {
  for (const std::span<const KeyRule> keys : kKeyTables) {
    // Find hands back the address of the entry in the table the index was built from, not of a
    // copy, so the checks below compare pointers.
    const KeyIndex index(keys);
    for (const KeyRule& rule : keys) {
      const std::string key(rule.key);
      for (const std::string& line : {key, key + " value", key + "\tvalue"}) {
        EXPECT_EQ(index.Find(line), &rule) << line;
      }
      // Near misses of each key: for CourseID these are "CourseIDX value", "CourseI", "xCourseID"
      // and the key after a space. Find skips no leading blank itself; that relies on the line
      // being trimmed before. A new key that is another key of its table less the last letter
      // would break the second case.
      for (const std::string& line : {key + "X value", key.substr(0, key.size() - 1), "x" + key, " " + key}) {
        EXPECT_EQ(index.Find(line), nullptr) << line;
      }
    }
    EXPECT_EQ(index.Find(""), nullptr);
  }
}

TEST(TextTest, WhiteSpaceIsExactlyTheSixCharacters) {
  const std::string six = "\t\n\v\f\r ";
  // The counter is an int because a char could not reach 256 and the loop would not end.
  for (int byte = 0; byte < 256; ++byte) {
    // Where char is signed, bytes from 128 up become negative here, so IsWhiteSpace has to cope
    // with negative values too.
    const char c = static_cast<char>(byte);
    EXPECT_EQ(IsWhiteSpace(c), six.find(c) != std::string::npos) << "byte " << byte;
  }
}

TEST(TextTest, TrimRemovesWhiteSpaceAtBothEndsOnly) {
  // The last case gives its length explicitly, since a view made from the bare literal would end
  // at the first NUL and be empty.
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

// What a load reads from `file`, a key line and its line end: the value of
// the one line that the line reader gives, or nullopt when it gives other
// lines or a value fails.
std::optional<std::string> ReadBack(const std::string& file, const KeyRule& rule) {
  LineReader reader(MakeMemorySource(file));
  std::string_view line;
  if (!reader.ReadLine(line)) return std::nullopt;
  const KeyLineRead read = ReadKeyValue(TrimWhiteSpace(line), rule);
  std::optional<std::string> value;
  if (!read.failure) value = read.value.text;
  if (reader.ReadLine(line)) return std::nullopt;
  return value;
}

TEST(ExportKeyLineTest, EveryLineWrittenReadsBackAsItsTextAndTheRestAreRefused) {
  using exporter::Misfit;
  struct Case {
    std::string_view key;
    std::string text;
    Misfit misfit;
  };
  const Case cases[] = {
      {"CourseName", "plain", Misfit::kNone},
      {"CourseName", "  ends \t", Misfit::kNone},
      // A carriage return on its own ends no line: it is written as it is,
      // in a quoted text and inside a word alike.
      {"CourseName", "a\rb", Misfit::kNone},
      {"CourseName", "\rboth ends\r", Misfit::kNone},
      {"CourseID", "C\r1", Misfit::kNone},
      {"ModuleName", "\r", Misfit::kNone},
      // A word loses white space at its ends, a carriage return too.
      {"CourseID", "C1\r", Misfit::kEnds},
      {"CourseID", "\rC1", Misfit::kEnds},
      {"CourseID", " C1", Misfit::kEnds},
      // A line feed ends the line, with a carriage return before it or not.
      {"CourseName", "a\nb", Misfit::kLineBreak},
      {"CourseName", "a\r\nb", Misfit::kLineBreak},
      {"CourseID", "C\n1", Misfit::kLineBreak},
      {"CourseName", "end\x1A", Misfit::kEndMark},
      {"CourseName", "", Misfit::kEmpty},
      {"CourseName", "Caf\xE9", Misfit::kNotUtf8},
      {"AudioMode", "LOUD", Misfit::kNotAllowed},
  };
  for (const auto& [key, text, misfit] : cases) {
    SCOPED_TRACE(std::string(key) + " " + OneLineText(text));
    std::string out = "kept\n";
    EXPECT_EQ(exporter::MisfitText(exporter::AppendKeyLine(out, Rule(key), text)), exporter::MisfitText(misfit));
    if (misfit != Misfit::kNone) {
      EXPECT_EQ(out, "kept\n") << "nothing is written";
      continue;
    }
    EXPECT_EQ(ReadBack(out.substr(5), Rule(key)), text);
  }
}

TEST(ExportKeyLineTest, NearestQuotedTextKeepsABareCarriageReturnAndReadsBack) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\rb", "a\rb"},
      {"a\r\nb", "a b"},
      {"a\nb", "a b"},
      {"a\r\r\nb\n\r", "a\r b \r"},
      {"x\x1Ay", "xy"},
      {"Caf\xE9\r", "Caf\xC3\xA9\r"},
  };
  for (const auto& [text, nearest] : cases) {
    SCOPED_TRACE(OneLineText(text));
    EXPECT_EQ(exporter::NearestQuotedText(text), nearest);
    std::string out;
    ASSERT_EQ(exporter::MisfitText(exporter::AppendKeyLine(out, Rule("CourseName"), nearest)), "");
    EXPECT_EQ(ReadBack(out, Rule("CourseName")), nearest);
  }
}

}  // namespace
}  // namespace quorvane
