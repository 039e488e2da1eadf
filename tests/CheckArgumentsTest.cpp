// How quorvane-check reads its command line.
#include <gtest/gtest.h>

#include "tools/check/CheckArguments.h"

namespace quorvane::check {
namespace {

TEST(CheckArgumentsTest, AcceptedForms) {
  using Action = CheckArguments::Action;
  struct Expected {
    Action action;
    // Holds nullopt when no database was named; an empty name is not a value but an error, as the
    // rejected forms show.
    std::optional<std::string> database;
    std::vector<std::string> files;
    bool strict = false;
  };
  // A lone "--" ends the options, so {"--", "--strict"} gives a file called --strict and leaves
  // strict false. Reading stops at --help: the a.txt before it is kept, and the --bogus after it,
  // which would otherwise be refused, does not matter.
  const std::vector<std::pair<std::vector<const char*>, Expected>> cases = {
      {{"a.txt", "b.txt"}, {Action::kCheck, std::nullopt, {"a.txt", "b.txt"}}},
      {{"--database", "c.db", "a.txt"}, {Action::kCheck, "c.db", {"a.txt"}}},
      {{"a.txt", "--database=postgresql://u@h/d"}, {Action::kCheck, "postgresql://u@h/d", {"a.txt"}}},
      {{"--strict", "a.txt"}, {Action::kCheck, std::nullopt, {"a.txt"}, true}},
      {{"a.txt", "--database", "c.db", "--strict"}, {Action::kCheck, "c.db", {"a.txt"}, true}},
      {{"--", "--strict"}, {Action::kCheck, std::nullopt, {"--strict"}}},
      {{"--", "--database", "-"}, {Action::kCheck, std::nullopt, {"--database", "-"}}},
      {{"a.txt", "--help", "--bogus"}, {Action::kHelp, std::nullopt, {"a.txt"}}},
      {{"--version"}, {Action::kVersion, std::nullopt, {}}},
  };
  for (const auto& [arguments, expected] : cases) {
    const CheckArguments parsed = ParseCheckArguments(arguments);
    // The first argument labels a failure, so a list here must not be empty: front() on an empty
    // vector is undefined.
    EXPECT_EQ(parsed.action, expected.action) << arguments.front();
    EXPECT_EQ(parsed.database, expected.database) << arguments.front();
    EXPECT_EQ(parsed.files, expected.files) << arguments.front();
    EXPECT_EQ(parsed.strict, expected.strict) << arguments.front();
  }
}

TEST(CheckArgumentsTest, RejectedForms) {
  // In the second case c.db is taken as the value of --database, which leaves no FILE.
  const std::vector<std::pair<std::vector<const char*>, std::string>> cases = {
      {{}, "no FILE given"},
      {{"--database", "c.db"}, "no FILE given"},
      {{"a.txt", "--database"}, "--database needs a DATABASE"},
      {{"--database=", "a.txt"}, "--database needs a DATABASE"},
      {{"--database", "c.db", "--database", "d.db", "a.txt"}, "--database may be given only once"},
      {{"-x", "a.txt"}, "unknown option -x"},
      {{"--strict=yes", "a.txt"}, "unknown option --strict=yes"},
      {{"--strict"}, "no FILE given"},
  };
  for (const auto& [arguments, problem] : cases) {
    const CheckArguments parsed = ParseCheckArguments(arguments);
    // The expected text is the label here, because the first list has no front().
    EXPECT_EQ(parsed.action, CheckArguments::Action::kWrong) << problem;
    EXPECT_EQ(parsed.problem, problem);
  }
}

}  // namespace
}  // namespace quorvane::check
