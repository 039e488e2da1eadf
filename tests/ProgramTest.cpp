// End to end: the built programs on real files.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/RunProgram.h"
#include "support/SqliteFixture.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::QueryRows;
using testing::RunProgram;
using testing::TempDir;
using Lines = std::vector<std::string>;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto created = RunProgram(QUORVANE_CREATEDB_BINARY, {database_});
    ASSERT_EQ(created.exit_code, 0) << created.err;
  }

  testing::ProgramResult Load(const std::string& definition_text) {
    return RunProgram(QUORVANE_BINARY, {dir_.Write("defs.txt", definition_text), database_});
  }

  TempDir dir_;
  std::string database_ = dir_.Path("courses.db");
};

TEST_F(ProgramTest, ParameterProblemsEndTheRunQuietly) {
  const std::pair<std::vector<std::string>, Lines> cases[] = {
      {{}, {"InitInstance - Could not get parameters."}},
      {{"defs.txt"}, {"InitInstance - Could not get parameters."}},
      {{"", "defs.txt"}, {"InitInstance - Could not get parameters."}},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}, {}},
  };
  for (const auto& [arguments, texts] : cases) {
    const auto result = RunProgram(QUORVANE_BINARY, arguments);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.ErrLines(), texts) << arguments.size() << " arguments";
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(ProgramTest, DefinitionFileThatCannotBeOpenedGivesTheNotice) {
  for (const std::string& path : {std::string("missing.txt"), dir_.Path("")}) {
    const auto result = RunProgram(QUORVANE_BINARY, {path, database_});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.ErrLines(), (Lines{"Quorvane: Cannot open file:" + path, "InitInstance - Failed to process file."}));
  }
}

TEST_F(ProgramTest, TenParametersAreProcessedAndTheRestIgnored) {
  const std::string defs = dir_.Write("my defs.txt", "#NewOriginalCourse\nOriginalCourseID OC1\n#END\n");
  const auto result = RunProgram(QUORVANE_BINARY, {defs, database_, "3", "4", "5", "6", "7", "8", "9", "10"});
  EXPECT_EQ(result.ErrLines(), Lines{"Found Original Course definition."});
  EXPECT_EQ(QueryRows(database_, "SELECT [OriginalCourseID] FROM [OriginalCourse]"), Lines{"OC1"});
}

TEST_F(ProgramTest, ShippedExampleLoadsOnceAndOnlyOnce) {
  const std::string example = std::string(QUORVANE_SOURCE_DIR) + "/examples/courses.txt";
  const Lines texts{"Found Original Course definition.", "Found Course definition.", "Found Course definition."};
  for (int run = 0; run < 2; ++run) {
    const auto result = RunProgram(QUORVANE_BINARY, {example, database_});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.ErrLines(), texts);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(QueryRows(database_, "SELECT * FROM [OriginalCourse]"),
            Lines{"WORD-BASICS|Word Processing Basics|000|00"});
  EXPECT_EQ(QueryRows(database_, "SELECT * FROM [Course] ORDER BY 1"),
            (Lines{"WORD-BASICS-FAST|Word Processing Basics (fast track)|WORD-BASICS|ON|AUTO|FULL|OFF|ON|TEXTICONS",
                   "WORD-BASICS-FULL|Word Processing Basics|WORD-BASICS|NULL|ON|PARTIAL|NULL|NULL|ICONS"}));
  EXPECT_EQ(QueryRows(database_, "SELECT * FROM [ModuleNames] WHERE [CourseID] = 'WORD-BASICS-FULL' ORDER BY 2"),
            (Lines{"WORD-BASICS-FULL|1|Getting started", "WORD-BASICS-FULL|2|Typing and editing",
                   "WORD-BASICS-FULL|3|Formatting text", "WORD-BASICS-FULL|4|Saving and printing",
                   "WORD-BASICS-FULL|5|Review"}));
  EXPECT_EQ(QueryRows(database_, "SELECT count(*) FROM [ModuleNames]"), Lines{"8"});
}

TEST_F(ProgramTest, CourseBeforeItsOriginalCourseFails) {
  const auto result = Load(
      "#NewCourse\nCourseID C1\nParentCourseID OC1\nModuleName \"M\"\n#END\n"
      "#NewOriginalCourse\nOriginalCourseID OC1\n#END\n");
  EXPECT_EQ(result.ErrLines(), (Lines{"Found Course definition.",
                                      "AddSubCourseRecord : The OriginalCourseID does not exist: OC1",
                                      "AddModuleNameRecord : The CourseID does not exist: C1",
                                      "ProcessCourseDefinition returned FALSE.",
                                      "Found Original Course definition."}));
  EXPECT_EQ(QueryRows(database_, "SELECT count(*) FROM [Course]"), Lines{"0"});
  EXPECT_EQ(QueryRows(database_, "SELECT count(*) FROM [OriginalCourse]"), Lines{"1"});
}

TEST_F(ProgramTest, DatabaseErrorsAreWrittenAndTheRunGoesOn) {
  const std::string missing = dir_.Path("nowhere.db");
  const auto result = RunProgram(
      QUORVANE_BINARY,
      {dir_.Write("defs.txt", "#NewOriginalCourse\nOriginalCourseID OC1\n#END\n#NewCourse\nCourseID C1\n#END\n"),
       missing});
  const std::string error = "Cannot open course database " + missing + ": unable to open database file";
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.ErrLines(), (Lines{"Found Original Course definition.", error,
                                      "ProcessOriginalCourseDefinition returned FALSE.", "Found Course definition.",
                                      error, error, "ProcessCourseDefinition returned FALSE."}));
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(ProgramTest, ByteOrderMarkDoesNotHideTheFirstBlock) {
  const auto result = Load("\xEF\xBB\xBF#NewOriginalCourse\r\nOriginalCourseID OC1\r\n#END\r\n");
  EXPECT_EQ(result.ErrLines(), Lines{"Found Original Course definition."});
  EXPECT_EQ(QueryRows(database_, "SELECT [OriginalCourseID] FROM [OriginalCourse]"), Lines{"OC1"});
}

TEST(CreateDbTest, CreatesOnceAndNeverTouchesAnExistingFile) {
  TempDir dir;
  const std::string path = dir.Path("new.db");
  EXPECT_EQ(RunProgram(QUORVANE_CREATEDB_BINARY, {path}).exit_code, 0);
  EXPECT_EQ(QueryRows(path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY 1"),
            (Lines{"Course", "ModuleNames", "OriginalCourse"}));
  const std::string existing = dir.Write("existing.db", "precious");
  for (const std::string& target : {path, existing}) {
    const auto again = RunProgram(QUORVANE_CREATEDB_BINARY, {target});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
  }
  std::ifstream file(existing);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "precious");
}

TEST(CreateDbTest, HelpVersionAndUsage) {
  const auto help = RunProgram(QUORVANE_CREATEDB_BINARY, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Usage: quorvane-createdb DATABASE"), std::string::npos);
  const auto version = RunProgram(QUORVANE_CREATEDB_BINARY, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("quorvane-createdb ", 0), 0u);
  EXPECT_EQ(RunProgram(QUORVANE_CREATEDB_BINARY, {}).exit_code, 2);
  EXPECT_EQ(RunProgram(QUORVANE_CREATEDB_BINARY, {"--bogus"}).exit_code, 2);
}

}  // namespace
}  // namespace quorvane
