// How quorvane-export reads its command line.
#include <gtest/gtest.h>

#include <tuple>

#include "tools/export/ExportArguments.h"

namespace quorvane::exporter {
namespace {

// An argument list starts at the first real argument, without the program's name. The table pins
// three rules. A repeated ID is kept once, at its first place: C1, C2, C1 gives {C1, C2}. After
// "--" a name may begin with a dash, and "-" alone is a name too. An option that needs a value
// takes the next argument whatever it looks like, so "--course --output --output x" selects the
// course "--output" and writes to "x".
TEST(ExportArgumentsTest, AcceptedForms) {
  struct Accepted {
    std::vector<const char*> arguments;
    std::string database;
    std::vector<std::string> courses;
    std::optional<std::string> output;
  };
  const Accepted cases[] = {
      {{"a.db"}, "a.db", {}, std::nullopt},
      {{"--course", "C1", "a.db", "--course=C2", "--course", "C1"}, "a.db", {"C1", "C2"}, std::nullopt},
      {{"--", "-a.db"}, "-a.db", {}, std::nullopt},
      {{"-"}, "-", {}, std::nullopt},
      {{"--output", "out.txt", "a.db"}, "a.db", {}, "out.txt"},
      {{"a.db", "--output=--course"}, "a.db", {}, "--course"},
      {{"--course", "--output", "--output", "x", "a.db"}, "a.db", {"--output"}, "x"},
  };
  for (const auto& [arguments, database, courses, output] : cases) {
    const ExportArguments parsed = ParseExportArguments(arguments);
    // The parser's own complaint is printed on failure, since a refused list leaves the reason
    // there.
    EXPECT_EQ(parsed.action, ExportArguments::Action::kExport) << parsed.problem;
    EXPECT_EQ(parsed.database, database);
    EXPECT_EQ(parsed.courses, courses);
    EXPECT_EQ(parsed.output, output);
  }
}

// The texts are compared whole. An empty argument right after --course counts as that option's
// value, so it gives "--course needs an ID" and not the text for empty arguments; after a complete
// "--course C1" it gives the latter.
TEST(ExportArgumentsTest, RejectedForms) {
  constexpr char kEmpty[] = "an empty argument was given";
  const std::vector<std::pair<std::vector<const char*>, std::string>> cases = {
      // An empty argument gets the same text wherever it stands.
      {{""}, kEmpty},
      {{"", "a.db"}, kEmpty},
      {{"a.db", ""}, kEmpty},
      {{"--", ""}, kEmpty},
      {{"--course", "C1", "", "a.db"}, kEmpty},
      {{}, "no DATABASE given"},
      {{"--course", "C1"}, "no DATABASE given"},
      {{"a.db", "b.db"}, "more than one DATABASE given"},
      {{"a.db", "--course"}, "--course needs an ID"},
      {{"--course=", "a.db"}, "--course needs an ID"},
      {{"--course", "", "a.db"}, "--course needs an ID"},
      {{"-x", "a.db"}, "unknown option -x"},
      {{"--courses=C1", "a.db"}, "unknown option --courses=C1"},
      {{"a.db", "--output"}, "--output needs a FILE"},
      {{"--output=", "a.db"}, "--output needs a FILE"},
      {{"--output", "x", "--output=y", "a.db"}, "more than one --output given"},
  };
  for (const auto& [arguments, problem] : cases) {
    const ExportArguments parsed = ParseExportArguments(arguments);
    EXPECT_EQ(parsed.action, ExportArguments::Action::kWrong) << problem;
    EXPECT_EQ(parsed.problem, problem);
  }
}

}  // namespace
}  // namespace quorvane::exporter
