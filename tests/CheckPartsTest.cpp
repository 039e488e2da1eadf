/*
 * Checks three building blocks of the checker by calling them directly, without running a program
 * or opening a file: name suggestions, the escaping of texts for messages, and the reading of the
 * command line. Each test walks a table of inputs and expected results, and a new case is normally
 * just a new row. The tests share no state and can run in any order. The loops use EXPECT, so one
 * failing row does not hide the rows after it.
 */
#include <gtest/gtest.h>

#include <array>

#include "tools/check/CheckArguments.h"
#include "tools/check/MessageText.h"
#include "tools/check/NearestName.h"

namespace quorvane::check {
namespace {

TEST(NearestNameTest, SuggestsOnlyLikelyMisspellings) {
  constexpr std::array<std::string_view, 4> kNames{"AudioMode", "ModuleName", "CourseID", "#END"};
  // An empty optional means that no suggestion is made. That holds for a word equal to a name, for
  // the empty word, and for words too far from every name, such as "Name" beside "ModuleName".
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"AudioMod", "AudioMode"},    {"audiomode", "AudioMode"}, {"AuidoMode", "AudioMode"},
      {"ModuleNames", "ModuleName"}, {"#end", "#END"},          {"END", "#END"},
      {"CourseId", "CourseID"},     {"Course", std::nullopt},   {"Name", std::nullopt},
      {"AudioMode", std::nullopt},  {"", std::nullopt},         {"Something", std::nullopt},
  };
  for (const auto& [word, expected] : cases) EXPECT_EQ(NearestName(word, kNames), expected) << word;
}

TEST(MessageTextTest, ShownTextsStayOnOneLineAsALoadReadsThem) {
  // Quotes and backslashes gain a backslash, so the shown text can be told from its own
  // delimiters. Control characters become \r, \n or a two-digit \x form.
  const std::pair<std::string_view, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
      {"a\rb\x7F", "\"a\\rb\\x7F\""},
      {"line\nbreak\x1B", "\"line\\nbreak\\x1B\""},
      {"Caf\xE9", "\"Caf\xC3\xA9\""},
      {std::string_view("nul\0", 4), "\"nul\\x00\""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(Shown(text), shown);
  // The input is 86 bytes long. The cut falls after 80 letters, before the two-byte character, and
  // the dots stand inside the closing quote.
  const std::string cut = Shown(std::string(70, 'x') + std::string(10, 'y') + "\xC3\xA9" + "tail");
  EXPECT_EQ(cut, "\"" + std::string(70, 'x') + std::string(10, 'y') + "...\"");
  // A tab becomes \x09, not \t, while a line break becomes \n.
  EXPECT_EQ(OneLine("AddSubCourseRecord : x\ty"), "AddSubCourseRecord : x\\x09y");
  EXPECT_EQ(OneLine("Cannot open course database c.db\nx: reason"), "Cannot open course database c.db\\nx: reason");
}

TEST(CheckArgumentsTest, AcceptedForms) {
  using Action = CheckArguments::Action;
  struct Expected {
    Action action;
    std::optional<std::string> database;
    std::vector<std::string> files;
  };
  // Both spellings of the option, with a space and with "=", give the same kind of value, and the
  // database text is kept as written, URL or path.
  const std::vector<std::pair<std::vector<const char*>, Expected>> cases = {
      {{"a.txt", "b.txt"}, {Action::kCheck, std::nullopt, {"a.txt", "b.txt"}}},
      {{"--database", "c.db", "a.txt"}, {Action::kCheck, "c.db", {"a.txt"}}},
      {{"a.txt", "--database=postgresql://u@h/d"}, {Action::kCheck, "postgresql://u@h/d", {"a.txt"}}},
      {{"--", "--database", "-"}, {Action::kCheck, std::nullopt, {"--database", "-"}}},
      {{"a.txt", "--help", "--bogus"}, {Action::kHelp, std::nullopt, {"a.txt"}}},
      {{"--version"}, {Action::kVersion, std::nullopt, {}}},
  };
  for (const auto& [arguments, expected] : cases) {
    const CheckArguments parsed = ParseCheckArguments(arguments);
    EXPECT_EQ(parsed.action, expected.action) << arguments.front();
    EXPECT_EQ(parsed.database, expected.database) << arguments.front();
    EXPECT_EQ(parsed.files, expected.files) << arguments.front();
  }
}

TEST(CheckArgumentsTest, RejectedForms) {
  // A repeated --database is refused even when a file follows; neither value wins.
  const std::vector<std::pair<std::vector<const char*>, std::string>> cases = {
      {{}, "no FILE given"},
      {{"--database", "c.db"}, "no FILE given"},
      {{"a.txt", "--database"}, "--database needs a DATABASE"},
      {{"--database=", "a.txt"}, "--database needs a DATABASE"},
      {{"--database", "c.db", "--database", "d.db", "a.txt"}, "--database may be given only once"},
      {{"-x", "a.txt"}, "unknown option -x"},
  };
  for (const auto& [arguments, problem] : cases) {
    const CheckArguments parsed = ParseCheckArguments(arguments);
    EXPECT_EQ(parsed.action, CheckArguments::Action::kWrong) << problem;
    EXPECT_EQ(parsed.problem, problem);
  }
}

}  // namespace
}  // namespace quorvane::check
