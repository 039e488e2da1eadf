// End to end: the built programs on real files and databases.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>

#include "QuorvaneVersion.h"
#include "common/Utf16Text.h"
#include "common/VersionText.h"
#include "database/odbc/OdbcConnectionString.h"
#include "database/postgres/PostgresUri.h"
#include "support/LoadFiles.h"
#include "support/Await.h"
#include "support/OdbcFixture.h"
#include "support/PostgresFixture.h"
#include "support/RunProgram.h"
#include "support/SqliteFixture.h"
#include "support/TempDir.h"
#include "support/TestDatabases.h"

namespace quorvane {
namespace {

using testing::QueryRows;
using testing::RunProgram;
using testing::TempDir;
using Lines = std::vector<std::string>;

// Each case runs on a course database of each engine, made by
// quorvane-createdb, and on the same databases through their ODBC drivers:
// every engine gives the same texts and the same rows.
class ProgramTest : public testing::BothEnginesTest {
 protected:
  // A skip or a fatal failure in the base's SetUp returns from that function only, so this one
  // must ask for itself before it goes on. Without the check it would use database_ although the
  // base had given up on making it.
  void SetUp() override {
    BothEnginesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The tables are made under NativeName, not Name, because quorvane-createdb refuses a name
    // that goes through ODBC with exit code 2. The loads then reach the same tables through Name.
    const auto created = RunProgram(QUORVANE_CREATEDB_BINARY, {database_->NativeName()});
    ASSERT_EQ(created.exit_code, 0) << created.err;
  }

  // The program tells its two arguments apart by position alone, so the definition file has to
  // come first. The file is called defs.txt on each call, so a test that needs two files at once
  // writes its own and calls RunProgram.
  testing::ProgramResult Load(const std::string& definition_text) {
    return RunProgram(QUORVANE_BINARY, {dir_.Write("defs.txt", definition_text), database_->Name()});
  }
  // A row comes back as one text with its columns joined by "|", and a NULL column reads NULL, as
  // the expected values below show. Names in the SQL stand in double quotes, which SQLite and
  // PostgreSQL both accept.
  Lines Rows(const std::string& sql) const { return database_->Query(sql); }
};
QUORVANE_ON_ALL_ENGINES(ProgramTest);

// A problem with the parameters still ends with exit code 0, so only the text tells it apart from
// a good run.
TEST(ProgramRunTest, ParameterProblemsEndTheRunQuietly) {
  // Too few arguments, or an empty one among them, give the text. "--version" followed by an empty
  // argument is two arguments, so it gets the text and not the version. Eleven arguments end the
  // run without a word, while ten are processed (TenParametersAreProcessedAndTheRestIgnored), so
  // the limit lies between the two.
  const std::pair<std::vector<std::string>, Lines> cases[] = {
      {{}, {"InitInstance - Could not get parameters."}},
      {{"defs.txt"}, {"InitInstance - Could not get parameters."}},
      {{"", "defs.txt"}, {"InitInstance - Could not get parameters."}},
      {{"--version", ""}, {"InitInstance - Could not get parameters."}},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}, {}},
  };
  for (const auto& [arguments, texts] : cases) {
    const auto result = RunProgram(QUORVANE_BINARY, arguments);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.ErrLines(), texts) << arguments.size() << " arguments";
    EXPECT_EQ(result.out, "");
  }
}

TEST(ProgramRunTest, DefinitionFileThatCannotBeOpenedGivesTheNotice) {
  TempDir dir;
  // The second case is a folder, which must count as a file that cannot be opened. In the third,
  // the line feed and the carriage return are shown as a backslash with a letter, so the notice
  // stays one line and the run gives two lines in total.
  const std::pair<std::string, std::string> cases[] = {
      {"missing.txt", "missing.txt"},
      {dir.Path(""), dir.Path("")},
      {"missing\nfile\r.txt", "missing\\nfile\\r.txt"},  // one line, whatever the path holds
  };
  for (const auto& [path, shown] : cases) {
    // The database courses.db does not exist either, yet no text speaks of it: the run ends at the
    // definition file.
    const auto result = RunProgram(QUORVANE_BINARY, {path, dir.Path("courses.db")});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.ErrLines(), (Lines{"Quorvane: Cannot open file:" + shown, "InitInstance - Failed to process file."}));
  }
}

TEST(ProgramRunTest, HelpAndVersionAreAnsweredOnlyAsTheOnlyArgument) {
  const auto help = RunProgram(QUORVANE_BINARY, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // rfind with position 0 can match only at the very start, so this asks whether the text begins
  // with the usage line, whatever follows it.
  EXPECT_EQ(help.out.rfind("Usage: quorvane DEFINITION-FILE COURSE-DATABASE\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("standard error"), std::string::npos) << help.out;
  // The Windows zip carries the manual pages as text files; Linux has man.
  const std::string manual = testing::WindowsProgramsUnderTest() ? "manual\\quorvane.1.txt" : "man quorvane";
  EXPECT_NE(help.out.find(manual), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
  const auto version = RunProgram(QUORVANE_BINARY, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string("quorvane ") + kVersion +
                             "\nCopyright (c) 2026 The Quorvane developers\n"
                             "Released under the MIT licence, without any warranty.\n");
  EXPECT_EQ(version.err, "");
  // Among other arguments the words are parameters as ever.
  TempDir dir;
  // With a second argument the word is taken as the path of the definition file. It is relative to
  // the working folder, so the test relies on there being no file of that name there.
  for (const std::string word : {"--help", "--version"}) {
    const auto result = RunProgram(QUORVANE_BINARY, {word, dir.Path("courses.db")});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.ErrLines(), (Lines{"Quorvane: Cannot open file:" + word, "InitInstance - Failed to process file."}));
  }
}

// A table made by hand with integer keys in columns without a type: a load
// finds its rows by the keys of the file, and adds none of them again.
TEST(ProgramRunTest, LoadFindsIntegerKeysInColumnsWithoutAType) {
  TempDir dir;
  const std::string database = dir.Path("untyped.db");
  testing::CreateCourseDatabase(database, testing::kLooseSchema);
  // A column without a type leaves the values as the integers they are. SQLite does not hold the
  // integer 1 equal to the text '1' when neither side has a type to convert by, so a load that
  // simply compared its text keys with these would miss the rows and add them again.
  testing::ExecSql(database,
                   "INSERT INTO [OriginalCourse] VALUES (1, 'o', NULL, NULL);"
                   "INSERT INTO [Course] ([CourseID], [OriginalCourseID]) VALUES (10, 1);"
                   "INSERT INTO [ModuleNames] VALUES (10, 1, 'kept');");
  // Original course 1, course 10 and the module "kept" are in the tables already; only the module
  // "two" and course 11 are new.
  const std::string definitions = dir.Write(
      "defs.txt",
      "#NewOriginalCourse\nOriginalCourseID 1\n#END\n"
      "#NewCourse\nCourseID 10\nParentCourseID 1\nModuleName \"kept\"\nModuleName \"two\"\n#END\n"
      "#NewCourse\nCourseID 11\nParentCourseID 1\n#END\n");
  const auto result = RunProgram(QUORVANE_BINARY, {definitions, database});
  EXPECT_EQ(result.ErrLines(),
            (Lines{"Found Original Course definition.", "Found Course definition.", "Found Course definition."}));
  // One row, still an integer: the load neither added a text '1' beside it nor rewrote the key.
  EXPECT_EQ(QueryRows(database, "SELECT typeof([OriginalCourseID]), [OriginalCourseID] FROM [OriginalCourse]"),
            Lines{"integer|1"});
  // The key that was there stays an integer, and the new one is stored as the text that the file
  // gives. SQLite sorts numbers before texts, so 10 comes first here in any case.
  EXPECT_EQ(QueryRows(database, "SELECT typeof([CourseID]), [CourseID] FROM [Course] ORDER BY 2"),
            (Lines{"integer|10", "text|11"}));
  // The new module goes on from the highest number there, 1, and gets 2, which is stored as an
  // integer like the first.
  EXPECT_EQ(QueryRows(database, "SELECT [CourseID], typeof([ModuleNumber]), [ModuleNumber], [Name] FROM [ModuleNames]"
                                " ORDER BY 3"),
            (Lines{"10|integer|1|kept", "10|integer|2|two"}));
  // The course's key is a number in one row and a text in the other: both
  // are its modules.
  const auto exported = RunProgram(QUORVANE_EXPORT_BINARY, {database});
  EXPECT_NE(exported.out.find("#NewCourse\nCourseID 10\nParentCourseID 1\nModuleName \"kept\"\nModuleName \"two\"\n"
                              "#END\n"),
            std::string::npos)
      << exported.out;
  EXPECT_EQ(exported.exit_code, 0) << exported.err;
}

// A usage or version that cannot be written is an error in every program,
// as a failed write is in coreutils.
TEST(ProgramRunTest, EveryProgramFailsWhereItsUsageOrVersionCannotBeWritten) {
  const std::pair<std::string, std::string> programs[] = {{QUORVANE_BINARY, "quorvane"},
                                                          {QUORVANE_CREATEDB_BINARY, "quorvane-createdb"},
                                                          {QUORVANE_CHECK_BINARY, "quorvane-check"},
                                                          {QUORVANE_EXPORT_BINARY, "quorvane-export"}};
  testing::RunOptions full;
  // Linux refuses any write to this device with the error "no space left", so the program starts
  // and runs as usual and fails only when its output is to go out.
  full.output_path = "/dev/full";
  for (const auto& [program, name] : programs) {
    for (const std::string word : {"--help", "--version"}) {
      SCOPED_TRACE(name + " " + word);
      const auto result = RunProgram(program, {word}, full);
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.err, name + ": write error: No space left on device\n");
      // The same word with an ordinary output is the control: it shows that the exit code 1 above
      // comes from the failed write and not from the word.
      const auto written = RunProgram(program, {word});
      EXPECT_EQ(written.exit_code, 0);
      EXPECT_EQ(written.err, "");
      EXPECT_NE(written.out, "");
    }
  }
}

TEST_P(ProgramTest, TenParametersAreProcessedAndTheRestIgnored) {
  const std::string defs = dir_.Write("my defs.txt", "#NewOriginalCourse\nOriginalCourseID OC1\n#END\n");
  // Arguments three to ten are there and not empty, but have no effect on the load. One more and
  // the run would end without loading, as ParameterProblemsEndTheRunQuietly shows. The space in
  // the file's name also checks that a path reaches the program as one argument.
  const auto result =
      RunProgram(QUORVANE_BINARY, {defs, database_->Name(), "3", "4", "5", "6", "7", "8", "9", "10"});
  EXPECT_EQ(result.ErrLines(), Lines{"Found Original Course definition."});
  EXPECT_EQ(Rows(R"(SELECT "OriginalCourseID" FROM "OriginalCourse")"), Lines{"OC1"});
}

TEST_P(ProgramTest, PathsWithDoubleQuotesOrNamedLikeAnOptionLoad) {
  int number = 0;
  for (const std::string name : {"a\"b.txt", "\"quoted\"", "--help"}) {
    // A number of its own for each name, OC1 to OC3, lets the query at the end show which of the
    // files did not load.
    const std::string id = "OC" + std::to_string(++number);
    const std::string defs = dir_.Write(name, "#NewOriginalCourse\nOriginalCourseID " + id + "\n#END\n");
    const auto result = RunProgram(QUORVANE_BINARY, {defs, database_->Name()});
    EXPECT_EQ(result.ErrLines(), Lines{"Found Original Course definition."}) << name;
  }
  EXPECT_EQ(Rows(R"(SELECT "OriginalCourseID" FROM "OriginalCourse" ORDER BY 1)"), (Lines{"OC1", "OC2", "OC3"}));
}

TEST_P(ProgramTest, ShippedExampleLoadsOnceAndOnlyOnce) {
  const std::string example = std::string(QUORVANE_SOURCE_DIR) + "/examples/courses.txt";
  const Lines texts{"Found Original Course definition.", "Found Course definition.", "Found Course definition."};
  // The second run must print the same texts as the first, because they tell which blocks were
  // found and not whether rows were added. That nothing was stored twice shows only in the rows
  // below.
  for (int run = 0; run < 2; ++run) {
    const auto result = RunProgram(QUORVANE_BINARY, {example, database_->Name()});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.ErrLines(), texts);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(Rows(R"(SELECT * FROM "OriginalCourse")"), Lines{"WORD-BASICS|Word Processing Basics|000|00"});
  // A setting that the file leaves out is stored as NULL, not as an empty text or a default. FAST
  // sorts before FULL, hence the order of the rows.
  EXPECT_EQ(Rows(R"(SELECT * FROM "Course" ORDER BY 1)"),
            (Lines{"WORD-BASICS-FAST|Word Processing Basics (fast track)|WORD-BASICS|ON|AUTO|FULL|OFF|ON|TEXTICONS",
                   "WORD-BASICS-FULL|Word Processing Basics|WORD-BASICS|NULL|ON|PARTIAL|NULL|NULL|ICONS"}));
  EXPECT_EQ(Rows(R"(SELECT * FROM "ModuleNames" WHERE "CourseID" = 'WORD-BASICS-FULL' ORDER BY 2)"),
            (Lines{"WORD-BASICS-FULL|1|Getting started", "WORD-BASICS-FULL|2|Typing and editing",
                   "WORD-BASICS-FULL|3|Formatting text", "WORD-BASICS-FULL|4|Saving and printing",
                   "WORD-BASICS-FULL|5|Review"}));
  // Five modules belong to the full course, as listed above, so the other three are those of the
  // fast track. A second copy from the second run would make it 16.
  EXPECT_EQ(Rows(R"(SELECT count(*) FROM "ModuleNames")"), Lines{"8"});
}

TEST_P(ProgramTest, CourseBeforeItsOriginalCourseFails) {
  // The blocks are taken in the order of the file and not put off until their parent appears. The
  // course is not stored for want of OC1, so its module in turn finds no C1: one missing row gives
  // two errors before the block's own FALSE. The run then goes on, and the original course is
  // stored, too late for the course.
  const auto result = Load(
      "#NewCourse\nCourseID C1\nParentCourseID OC1\nModuleName \"M\"\n#END\n"
      "#NewOriginalCourse\nOriginalCourseID OC1\n#END\n");
  EXPECT_EQ(result.ErrLines(), (Lines{"Found Course definition.",
                                      "AddSubCourseRecord : The OriginalCourseID does not exist: OC1",
                                      "AddModuleNameRecord : The CourseID does not exist: C1",
                                      "ProcessCourseDefinition returned FALSE.",
                                      "Found Original Course definition."}));
  EXPECT_EQ(Rows(R"(SELECT count(*) FROM "Course")"), Lines{"0"});
  EXPECT_EQ(Rows(R"(SELECT count(*) FROM "OriginalCourse")"), Lines{"1"});
}

// A value is stored up to its first NUL byte, as a C string holds it, on
// every engine (PostgreSQL stores no NUL in a text): the modules after it
// are stored too, and a rerun finds every row as the file gives it.
TEST_P(ProgramTest, ValueIsStoredUpToItsFirstNulByteOnEveryEngine) {
  // The NUL has to be made by count: a literal "\0" appended as a C string would end at once and
  // add nothing.
  const std::string nul(1, '\0');
  const std::string text = "#NewOriginalCourse\nOriginalCourseID OC1" + nul + "x\nOriginalCourseName \"o" + nul +
                           "n\"\n#END\n#NewCourse\nCourseID C1\nCourseName \"c" + nul + "n\"\nParentCourseID OC1\n"
                           "ModuleName \"one\"\nModuleName \"tw" + nul + "o\"\nModuleName \"three\"\n#END\n";
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const auto result = Load(text);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.ErrLines(), (Lines{"Found Original Course definition.", "Found Course definition."}));
  }
  EXPECT_EQ(Rows(R"(SELECT "OriginalCourseID", "Name" FROM "OriginalCourse")"), Lines{"OC1|o"});
  EXPECT_EQ(Rows(R"(SELECT "CourseID", "Name" FROM "Course")"), Lines{"C1|c"});
  EXPECT_EQ(Rows(R"(SELECT * FROM "ModuleNames" ORDER BY 2)"), (Lines{"C1|1|one", "C1|2|tw", "C1|3|three"}));
}

TEST_P(ProgramTest, DatabaseThatIsNotThereIsWrittenAndTheRunGoesOn) {
  // An SQLite file that does not exist; a PostgreSQL database never made.
  const auto [missing, reason, shown] = [&]() -> std::array<std::string, 3> {
    // Three texts per engine: the name to give the program, a part of the reason that the engine
    // or driver gives, and the name as the program's texts show it. For a path that last is the
    // path itself; for a URI or an ODBC name it goes through ShownUri or ShownOdbc.
    switch (GetParam()) {
      case testing::EngineKind::kSqlite:
        return {dir_.Path("nowhere.db"), "unable to open database file", dir_.Path("nowhere.db")};
      case testing::EngineKind::kPostgres: {
        // The server is the one that the other tests use and only the database's name is wrong, so
        // the failure comes from the missing database and not from the connection to the server.
        const std::string uri = testing::WithDatabaseName(testing::PostgresServerUri(), "nowhere");
        return {uri, R"(database "nowhere" does not exist)", ShownUri(uri).Text()};
      }
      case testing::EngineKind::kOdbcSqlite: {
        const std::string name = testing::OdbcSqliteName(dir_.Path("nowhere.db"));
        return {name, "[SQLite]connect failed", ShownOdbc(name).Text()};
      }
      case testing::EngineKind::kOdbcPostgres: {
        const std::string name = testing::OdbcPostgresName("nowhere");
        return {name, R"(database "nowhere" does not exist)", ShownOdbc(name).Text()};
      }
    }
    // Reached for none of the kinds above; it gives the lambda a value on the path after the
    // switch.
    return {};
  }();
  // Two blocks, so that the second one meets a database that has already failed to open. Its
  // course names no parent, but that is not complained of, as the load does not get that far.
  const auto result = RunProgram(
      QUORVANE_BINARY,
      {dir_.Write("defs.txt", "#NewOriginalCourse\nOriginalCourseID OC1\n#END\n#NewCourse\nCourseID C1\n#END\n"),
       missing});
  EXPECT_EQ(result.exit_code, 0);
  const Lines lines = result.ErrLines();
  // An ASSERT, since the lines are indexed next and a shorter output would be read past its end.
  ASSERT_EQ(lines.size(), 6u) << result.err;
  const std::string& error = lines[1];
  EXPECT_EQ(error.rfind("Cannot open course database " + shown + ": ", 0), 0u) << error;
  // Looked for only where there is a password: an empty text is found at position 0 of any line,
  // and the check would then fail for no reason.
  if (const std::string password = testing::OdbcPostgresPassword(); !password.empty()) {
    EXPECT_EQ(error.find(password), std::string::npos) << "a password shown: " << error;
  }
  // Only a part is compared, as the rest of the reason is the engine's own wording. The line as it
  // came is then used in the full comparison below.
  EXPECT_NE(error.find(reason), std::string::npos) << error;
  // Said once in full; the next block names the database.
  EXPECT_EQ(lines, (Lines{"Found Original Course definition.", error, "ProcessOriginalCourseDefinition returned FALSE.",
                          "Found Course definition.", "The course database " + shown + " cannot be opened, as said above.",
                          "ProcessCourseDefinition returned FALSE."}));
  // SQLite by default creates a file that it is asked to open and does not find, so a mistyped
  // name could leave an empty database behind. This holds for the file opened directly and through
  // the ODBC driver.
  if (!IsPostgres()) {
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("nowhere.db")));
  }
}

// Original courses and courses `first` to `last`, each course with three
// modules; a run of such a file stores 1 + 1 + 3 rows per number.
std::string NumberedCourses(int first, int last) {
  // Both ends are included: 0 to 299 is 300 numbers and 1500 rows. The original courses all come
  // first, so that each course finds its parent when its block is reached.
  std::string text;
  for (int i = first; i <= last; ++i) {
    text += "#NewOriginalCourse\nOriginalCourseID OC" + std::to_string(i) + "\nNoOfBlankTopicsStates 2\n#END\n";
  }
  for (int i = first; i <= last; ++i) {
    const std::string n = std::to_string(i);
    text += "#NewCourse\nCourseID C" + n + "\nCourseName \"Course " + n + "\"\nParentCourseID OC" + n +
            "\nModuleName \"One\"\nModuleName \"Two\"\nModuleName \"Three\"\n#END\n";
  }
  return text;
}

TEST_P(ProgramTest, TwoRunsAtOnceStoreEveryRowOnce) {
  if (GetParam() == testing::EngineKind::kOdbcSqlite) {
    // The SQLite driver begins its transactions deferred: two runs that
    // have both read cannot both write, and one waits out the driver's
    // Timeout for the other's read lock.
    GTEST_SKIP() << "the SQLite ODBC driver's transactions deadlock two loads at once";
  }
  // Both files begin with the same 150 courses. Held up at their first row
  // until both are there, the runs race for the same rows at the same
  // moment; then each goes on with courses of its own.
  const std::string first = dir_.Write("first.txt", NumberedCourses(0, 299));
  // Together the files name the numbers 0 to 449, with 0 to 149 in both. That gives the 450
  // original courses, 450 courses and 1350 modules counted at the end.
  const std::string second = dir_.Write("second.txt", NumberedCourses(0, 149) + NumberedCourses(300, 449));
  // Declared outside the hold but started inside it: the programs must not get to write before the
  // hold is in place, and must outlive it to be waited for. The optional lets them be made late.
  std::optional<testing::ChildProgram> runs[2];
  database_->HoldWrites([&] {
    runs[0].emplace(QUORVANE_BINARY, std::vector<std::string>{first, database_->Name()});
    runs[1].emplace(QUORVANE_BINARY, std::vector<std::string>{second, database_->Name()});
    // A run writes out its texts before it waits for the hold: on SQLite as
    // its wait for the lock begins, so that once both have found their
    // first block, both wait. On a server a run writes them out before the
    // statement that will wait, and the server tells when both do.
    for (auto& run : runs) EXPECT_TRUE(run->AwaitTexts(1));
    if (IsPostgres()) {
      // pg_locks lists the locks of the whole server, so the query keeps to this test's database.
      // A lock not granted is a session that waits, and two of them mean that both runs have
      // reached the held rows.
      EXPECT_TRUE(testing::Await([&] {
        return std::stoi(Rows("SELECT count(*) FROM pg_locks WHERE NOT granted AND database ="
                              " (SELECT oid FROM pg_database WHERE datname = current_database())")
                             .at(0)) >= 2;
      }));
    }
  });
  // Waited for only after the hold has ended. Inside it neither run could finish, and the test
  // would wait on itself.
  const testing::ProgramResult results[2] = {runs[0]->Wait(), runs[1]->Wait()};
  for (const auto& result : results) {
    EXPECT_EQ(result.exit_code, 0);
    // The run that loses the race for a row must treat it as found: a duplicate key or a locked
    // database would show here as some other line.
    for (const std::string& line : result.ErrLines()) {
      EXPECT_TRUE(line == "Found Original Course definition." || line == "Found Course definition.") << line;
    }
  }
  // The two counts catch different faults: a row stored twice makes the first larger than the
  // second, and a lost one makes both fall short of 450.
  EXPECT_EQ(Rows(R"(SELECT count(*), count(DISTINCT "OriginalCourseID") FROM "OriginalCourse")"), Lines{"450|450"});
  EXPECT_EQ(Rows(R"(SELECT count(*), count(DISTINCT "CourseID") FROM "Course")"), Lines{"450|450"});
  EXPECT_EQ(Rows(R"(SELECT count(*) FROM "ModuleNames")"), Lines{"1350"});
  // Checks that the rows are whole as well as present: a course must have its parent, the parent
  // its two blank states as "00", and the name must fit the key. substr counts from 1, so "C17"
  // gives "17" and the name must be "Course 17".
  EXPECT_EQ(Rows(R"(SELECT count(*) FROM "Course" c JOIN "OriginalCourse" o ON o."OriginalCourseID" = c."OriginalCourseID")"
                 R"( WHERE o."BlankTopicStates" = '00' AND c."Name" = 'Course ' || substr(c."CourseID", 2))"),
            Lines{"450"});
}

TEST_P(ProgramTest, ByteOrderMarkDoesNotHideTheFirstBlock) {
  // If the three bytes of the mark stayed in the text, the first line would not begin with "#" and
  // the block would be missed. The lines end in CR LF here, as in a file saved on Windows.
  const auto result = Load("\xEF\xBB\xBF#NewOriginalCourse\r\nOriginalCourseID OC1\r\n#END\r\n");
  EXPECT_EQ(result.ErrLines(), Lines{"Found Original Course definition."});
  EXPECT_EQ(Rows(R"(SELECT "OriginalCourseID" FROM "OriginalCourse")"), Lines{"OC1"});
}

// A file saved as UTF-16 (Notepad's "Unicode"), in either byte order, loads
// exactly as the same text saved as UTF-8.
TEST_P(ProgramTest, Utf16FileLoadsAsItsUtf8Twin) {
  // The characters take two, three and four bytes in UTF-8. The last kind, U+1F600, needs the pair
  // D83D DE00 in UTF-16, so the reader must join two units into one character. The literal is
  // split before "bung" because b is a hex digit and would be read as part of the escape.
  const std::string text =
      "; Caf\xC3\xA9\r\n#NewOriginalCourse\r\nOriginalCourseID OC-\xC3\xA9\r\n"
      "OriginalCourseName \"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"\r\nNoOfBlankTopicsStates 2\r\n#END\r\n"
      "#NewCourse\r\nCourseID C\xE2\x82\xAC\r\nParentCourseID OC-\xC3\xA9\r\nAudioMode ON\r\n"
      "ModuleName \"\xC3\x9C" "bung\"\r\nModuleName \"\xE2\x80\x9Cquoted\xE2\x80\x9D\"\r\n#END\r\n";
  const auto rows = [this] {
    Lines all = Rows(R"(SELECT * FROM "OriginalCourse")");
    for (const Lines& more : {Rows(R"(SELECT * FROM "Course")"),
                              Rows(R"(SELECT * FROM "ModuleNames" ORDER BY "ModuleNumber")")}) {
      all.insert(all.end(), more.begin(), more.end());
    }
    return all;
  };
  const auto twin = Load(text);
  const Lines stored = rows();
  // One original course, one course and two modules. Without this check a twin that stored nothing
  // would agree with UTF-16 loads that stored nothing either.
  ASSERT_EQ(stored.size(), 4u) << twin.err;
  for (const bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "big endian" : "little endian");
    // The tables must be empty before each load, or it would find the twin's rows in place and the
    // comparison would pass without a row being stored. Rows go before those that they refer to:
    // modules, then courses, then original courses.
    database_->Exec(R"(DELETE FROM "ModuleNames"; DELETE FROM "Course"; DELETE FROM "OriginalCourse")");
    const auto result = Load(testing::Utf16File(Utf8ToUtf16(text), big_endian));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.ErrLines(), twin.ErrLines());
    EXPECT_EQ(rows(), stored);
  }
}

// Arguments given the wrong way round: the course database as the
// definition file. One text says so, and neither file changes.
TEST(ProgramRunTest, CourseDatabaseGivenAsTheDefinitionFileLoadsNothing) {
  TempDir dir;
  const std::string courses = dir.Path("courses.db");
  testing::CreateCourseDatabase(courses);
  // Read in binary, so that the comparison sees the bytes as they are, with no line ends
  // translated.
  const auto bytes = [](const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  const std::string definitions = dir.Write("defs.txt", testing::kOneCourse);
  // This database belongs to the source tree and is not a copy, so the comparison of its bytes
  // also guards the test data itself.
  const std::string jet = std::string(QUORVANE_SOURCE_DIR) + "/tests/data/jet/course-V2000.mdb";
  const std::pair<std::string, std::string> cases[] = {
      {courses, "an SQLite database"},
      {jet, "a Microsoft Access (Jet) database"},
  };
  for (const auto& [database, kind] : cases) {
    const std::string database_before = bytes(database);
    const auto result = RunProgram(QUORVANE_BINARY, {database, definitions});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.ErrLines(), (Lines{"Quorvane: " + database + " is " + kind +
                                            ", not a definition file: the definition file comes first, then the "
                                            "course database. Nothing was loaded.",
                                        "InitInstance - Failed to process file."}));
    EXPECT_EQ(bytes(database), database_before);
    // The definitions stood where the course database belongs, so this shows that the program did
    // not open them for writing as one.
    EXPECT_EQ(bytes(definitions), testing::kOneCourse);
  }
  EXPECT_EQ(QueryRows(courses, "SELECT count(*) FROM [OriginalCourse]"), Lines{"0"});
}

TEST(CreateDbTest, CreatesOnceAndNeverTouchesAnExistingFile) {
  TempDir dir;
  const std::string path = dir.Path("new.db");
  EXPECT_EQ(RunProgram(QUORVANE_CREATEDB_BINARY, {path}).exit_code, 0);
  EXPECT_EQ(QueryRows(path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY 1"),
            (Lines{"Course", "ModuleNames", "OriginalCourse"}));
  // Not a database at all, so the refusal must rest on the file being there and not on what it
  // holds. The other target is the database just made.
  const std::string existing = dir.Write("existing.db", "precious");
  for (const std::string& target : {path, existing}) {
    const auto again = RunProgram(QUORVANE_CREATEDB_BINARY, {target});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
  }
  std::ifstream file(existing);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "precious");
}

TEST(CreateDbTest, TextsStayOnOneLine) {
  TempDir dir;
  // The folder does not exist, which makes the creation fail; the line feed in its name must come
  // out as a backslash and an n, or the text would break in two.
  const auto result = RunProgram(QUORVANE_CREATEDB_BINARY, {dir.Path("no\nfolder/new.db")});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "quorvane-createdb: cannot create " + dir.Path("no\\nfolder/new.db") + ": No such file or directory\n");
}

// A name that the load takes for a database through ODBC is refused: no
// file of that name, and no password in the text.
TEST(CreateDbTest, OdbcDatabaseIsRefusedWithoutAFileOrItsPassword) {
  // The prefix counts in either case, and both spellings of the password's key are hidden. In the
  // second name the braces keep the semicolon inside the value: cutting at the first one would
  // hide "{se" and leave "cret}" in the text.
  const std::pair<std::string, std::string> cases[] = {
      {"odbc:DSN=courses;PWD=secret", "odbc:DSN=courses;PWD=***"},
      {"ODBC:Driver={SQLite3};Database=courses.db;Password={se;cret}",
       "ODBC:Driver={SQLite3};Database=courses.db;Password=***"},
  };
  for (const auto& [database, shown] : cases) {
    SCOPED_TRACE(shown);
    const auto result = RunProgram(QUORVANE_CREATEDB_BINARY, {database});
    // Exit code 2 stands for a request that the program does not take, as with a wrong usage; a
    // creation that was tried and failed gives 1.
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.err, "quorvane-createdb: " + shown +
                              ": quorvane-createdb creates SQLite files and PostgreSQL databases, not databases "
                              "reached through ODBC; nothing was created. Create the tables [OriginalCourse], "
                              "[Course] and [ModuleNames] with the database's own tools (the SQLite schema, "
                              "course-database.sql, shows their columns).\n");
    EXPECT_EQ(result.err.find("secret"), std::string::npos);
    // Finds the tail of the braced password, which the search for "secret" would miss, since the
    // semicolon splits that word.
    EXPECT_EQ(result.err.find("cret"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(database)) << "no file of that name";
    // The name is relative to the working folder and not in a TempDir, so a file made by mistake
    // is removed here, or it would make later runs fail too.
    std::filesystem::remove(database);
  }
}

TEST(CreateDbTest, HelpVersionAndUsage) {
  const auto help = RunProgram(QUORVANE_CREATEDB_BINARY, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Usage: quorvane-createdb DATABASE"), std::string::npos);
  const auto version = RunProgram(QUORVANE_CREATEDB_BINARY, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, VersionText("quorvane-createdb"));
  EXPECT_EQ(RunProgram(QUORVANE_CREATEDB_BINARY, {}).exit_code, 2);
  // An unknown option is refused and not taken as the name of a file to create. The load differs:
  // there such a word beside another argument is a path.
  EXPECT_EQ(RunProgram(QUORVANE_CREATEDB_BINARY, {"--bogus"}).exit_code, 2);
}

}  // namespace
}  // namespace quorvane
