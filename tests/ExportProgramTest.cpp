// quorvane-export end to end: the order of the blocks, every kind of row
// that the format cannot carry, --course, exit codes, a database that is
// never changed, and memory that does not grow with the rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/VersionText.h"
#include "database/DatabaseError.h"
#include "database/open/CourseDatabases.h"
#include "database/jet/AccessFile.h"
#include "support/OdbcFixture.h"
#include "support/PostgresFixture.h"
#include "support/RunProgram.h"
#include "support/SqliteFixture.h"
#include "support/TempDir.h"
#include "support/TestDatabases.h"
#include "tools/export/Exporter.h"

namespace quorvane {
namespace {

using testing::RunProgram;
using testing::TempDir;
using Lines = std::vector<std::string>;

// Ends with a slash, so that a file name can be appended as it is.
const std::string kJetData = QUORVANE_SOURCE_DIR "/tests/data/jet/";

// Reads in binary mode, so that no line end is translated and two results can be compared byte for
// byte. A file that cannot be opened gives an empty string, not an error.
std::string Bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Standard error as the rows it names, without the program's name.
Lines Named(const testing::ProgramResult& result) {
  Lines lines;
  for (const std::string& line : result.ErrLines()) {
    constexpr std::string_view kPrefix = "quorvane-export: ";
    // A line without the program's prefix is kept and marked, so that a comparison with the
    // expected lines fails on it instead of passing it over. The hint "Try 'quorvane-export
    // --help'." comes without the prefix, and the test of wrong arguments takes the mark off
    // again.
    lines.push_back(line.starts_with(kPrefix) ? line.substr(kPrefix.size()) : "unexpected: " + line);
  }
  return lines;
}

// What follows the line that names the source; the whole output when that
// line is missing, so that a failed run shows what it wrote.
std::string Blocks(const testing::ProgramResult& result) {
  // The source line is followed by one empty line, so the first "\n\n" ends it: "; quorvane-export
  // of a.db\n\n#NewCourse" gives "#NewCourse". Blocks end with an empty line as well, which is why
  // the search must be for the first one and not the last.
  const std::size_t end = result.out.find("\n\n");
  return end == std::string::npos ? result.out : result.out.substr(end + 2);
}

// Rows in any order; the courses of OA after those of OB, a course whose
// original course is missing, an original course without courses.
constexpr char kScrambledRows[] =
    R"(INSERT INTO "OriginalCourse" VALUES ('OB', 'Original B', NULL, '00'), ('OC', NULL, NULL, NULL),)"
    R"( ('OA', 'Original A', '000', NULL);)"
    R"(INSERT INTO "Course" VALUES ('CB', 'Course B', 'OB', NULL, NULL, NULL, NULL, NULL, NULL),)"
    R"( ('X1', 'Orphan', 'GONE', NULL, NULL, NULL, NULL, NULL, NULL),)"
    R"( ('C2', 'Course 2', 'OA', 'ON', 'AUTO', 'PARTIAL', 'OFF', 'OFF', 'TEXT'),)"
    R"( ('C1', 'Course 1', 'OA', NULL, NULL, NULL, NULL, NULL, NULL);)"
    R"(INSERT INTO "ModuleNames" VALUES ('C2', 2, 'two'), ('X1', 1, 'orphan module'), ('C1', 1, 'one'),)"
    R"( ('C2', 1, 'one of 2');)";

// The number of states is the length of the stored text: '000' gives 3. The action states are NULL
// in the row, which is written as 0 and draws no message.
constexpr char kOriginalA[] =
    "#NewOriginalCourse\nOriginalCourseID OA\nOriginalCourseName \"Original A\"\nNoOfBlankTopicsStates 3\n"
    "NoOfBlankActionStates 0\n#END\n\n";
// All six settings of C1 are NULL, and a setting without a value gets no line at all.
constexpr char kCourse1[] = "#NewCourse\nCourseID C1\nCourseName \"Course 1\"\nParentCourseID OA\nModuleName \"one\"\n#END\n\n";
// The setting lines have an order of their own, which is not that of the columns: the row holds
// assistant, audio, feedback, pre/post, quiz and toolbar, while the block starts with audio and
// toolbar. The modules go by number, though module 2 is inserted first.
constexpr char kCourse2[] =
    "#NewCourse\nCourseID C2\nCourseName \"Course 2\"\nParentCourseID OA\nAudioMode AUTO\nToolbarDisplay TEXT\n"
    "Assistant ON\nQuizStatus OFF\nPrePostStatus OFF\nFeedbackLevel PARTIAL\nModuleName \"one of 2\"\n"
    "ModuleName \"two\"\n#END\n\n";
// The mirror of OA: here the topic states are NULL and the action states are '00', so a mix-up of
// the two columns would show as 2 and 0 changing places.
constexpr char kOriginalB[] =
    "#NewOriginalCourse\nOriginalCourseID OB\nOriginalCourseName \"Original B\"\nNoOfBlankTopicsStates 0\n"
    "NoOfBlankActionStates 2\n#END\n\n";
constexpr char kCourseB[] = "#NewCourse\nCourseID CB\nCourseName \"Course B\"\nParentCourseID OB\n#END\n\n";
// A name that is NULL leaves its line out, while both counts of states are still written, as 0.
constexpr char kOriginalC[] =
    "#NewOriginalCourse\nOriginalCourseID OC\nNoOfBlankTopicsStates 0\nNoOfBlankActionStates 0\n#END\n\n";
// The block keeps the parent ID that leads nowhere, and the course keeps its module.
constexpr char kOrphan[] =
    "#NewCourse\nCourseID X1\nCourseName \"Orphan\"\nParentCourseID GONE\nModuleName \"orphan module\"\n#END\n\n";
// This message goes with exit code 1: the export ran to its end, but there is a row to tell the
// user about. Tests that select X1 expect it, and the one that selects only C1 expects silence.
constexpr char kOrphanNamed[] =
    "[Course] CourseID \"X1\": belongs to the original course \"GONE\", which is not in [OriginalCourse]; written "
    "last, where a load refuses it unless the database has that original course";

// Runs each test against the engines that the base fixture offers, on tables filled with the
// scrambled rows. The rows are inserted in neither key order nor parent order, so that an export
// which merely repeats the order of insertion fails.
class ExportTest : public testing::BothEnginesTest {
 protected:
  void SetUp() override {
    BothEnginesTest::SetUp();
    // A skip or a fatal failure in the base SetUp() returns only from that function. Without this
    // check the steps below would go on with a database that may not have been set up.
    if (IsSkipped() || HasFatalFailure()) return;
    database_->CreateTables();
    // A course whose original course is missing gets past no foreign key.
    if (IsPostgres()) database_->Exec(R"(ALTER TABLE "Course" DROP CONSTRAINT "Course_OriginalCourseID_fkey")");
    // Has to come after the constraint is dropped, because course X1 refers to "GONE".
    database_->Exec(kScrambledRows);
  }
};

// The whole of standard output is compared. Each original course is followed at once by its own
// courses: OA with C1 and C2, OB with CB, then OC, which has none. X1 has no block to follow and
// comes at the very end, although OC was inserted without courses and X1 before C2.
TEST_P(ExportTest, BlocksComeInKeyOrderAfterALineThatNamesTheSource) {
  const auto result = RunProgram(QUORVANE_EXPORT_BINARY, {database_->Name()});
  // The name as the export may show it. Where it differs from the name that was given, the check
  // below makes sure that the full name appears nowhere in the output, not just that the first
  // line is right.
  const std::string shown = ShownDatabase(database_->Name());
  EXPECT_EQ(result.out, "; quorvane-export of " + shown + "\n\n" + kOriginalA + kCourse1 + kCourse2 + kOriginalB +
                            kCourseB + kOriginalC + kOrphan);
  EXPECT_EQ(Named(result), Lines{kOrphanNamed});
  EXPECT_EQ(result.exit_code, 1);
  if (shown != database_->Name()) {
    EXPECT_EQ(result.out.find(database_->Name()), std::string::npos) << "the password is never written";
  }
  // Compares two runs byte for byte, so nothing that changes between runs, such as a time, may get
  // into the output.
  EXPECT_EQ(RunProgram(QUORVANE_EXPORT_BINARY, {database_->Name()}).out, result.out) << "two exports are alike";
}

// The IDs are given as X1, C2, CB, in both spellings of the option, yet the blocks keep the order
// of a full export. OA is written because C2 belongs to it, without its other course C1. OC is
// left out, as no selected course belongs to it.
TEST_P(ExportTest, CourseOptionTakesThoseCoursesAndTheirOriginalCourses) {
  const auto result =
      RunProgram(QUORVANE_EXPORT_BINARY, {"--course", "X1", "--course=C2", "--course", "CB", database_->Name()});
  EXPECT_EQ(Blocks(result),
            std::string(kOriginalA) + kCourse2 + kOriginalB + kCourseB + kOrphan);
  EXPECT_EQ(Named(result), Lines{kOrphanNamed});
  EXPECT_EQ(result.exit_code, 1);

  // The orphan X1 is still in the database, but it lies outside the selection. It is therefore not
  // named, and the exit code is 0.
  const auto exact = RunProgram(QUORVANE_EXPORT_BINARY, {"--course", "C1", database_->Name()});
  EXPECT_EQ(Blocks(exact), std::string(kOriginalA) + kCourse1) << exact.err;
  EXPECT_EQ(exact.err, "");
  EXPECT_EQ(exact.exit_code, 0);

  // One unknown ID stops the run even though C1 exists, and before any output. The code is 2 and
  // not 1: 1 means an export that reached its end with rows named, 2 means one that did not.
  const auto unknown = RunProgram(QUORVANE_EXPORT_BINARY, {"--course", "C1", "--course", "C3", database_->Name()});
  EXPECT_EQ(unknown.out, "") << "nothing is written";
  EXPECT_EQ(Named(unknown), Lines{ShownDatabase(database_->Name()) + ": the database has no course \"C3\""});
  EXPECT_EQ(unknown.exit_code, 2);
}

QUORVANE_ON_ALL_ENGINES(ExportTest);

// A database that another program made: IDs as integers, whose byte order
// is not their number order, and module numbers as texts, whose is not
// either. The export writes every row in its order all the same.
class ExportOfOtherTypesTest : public testing::BothEnginesTest {};

// Keys go by the bytes of their text, so 10 comes before 9 ('1' is 0x31, '9' is 0x39). Module
// numbers go by value, although they are texts here. The two rules pull in opposite directions,
// and an export that leaves the sorting to the column types gets one of them wrong.
TEST_P(ExportOfOtherTypesTest, RowsComeInKeyOrderWhateverTheColumnTypes) {
  database_->Exec(
      R"(CREATE TABLE "OriginalCourse" ("OriginalCourseID" integer, "Name" text, "BlankTopicStates" text,)"
      R"( "BlankActionStates" text);)"
      R"(CREATE TABLE "Course" ("CourseID" integer, "Name" text, "OriginalCourseID" integer,)"
      R"( "RecommendedAssistantStatus" text, "RecommendedAudioMode" text, "RecommendedFeedbackLevel" text,)"
      R"( "RecommendedPrePostStatus" text, "RecommendedQuizStatus" text, "RecommendedToolbarDisplay" text);)"
      R"(CREATE TABLE "ModuleNames" ("CourseID" integer, "ModuleNumber" text, "Name" text);)"
      R"(INSERT INTO "OriginalCourse" ("OriginalCourseID") VALUES (9), (10);)"
      R"(INSERT INTO "Course" ("CourseID", "OriginalCourseID") VALUES (9, 9), (10, 10);)"
      R"(INSERT INTO "ModuleNames" VALUES (9, '2', 'b'), (9, '1', 'a'), (9, 'x', 'not a number');)");
  std::string modules;
  std::string expected_modules;
  // Inserts from 12 down to 1, so that neither the order of insertion nor that of the texts (1,
  // 10, 11, 12, 2 and so on) gives the expected result.
  for (int module = 12; module >= 1; --module) {
    modules += std::string(modules.empty() ? "" : ", ") + "(10, '" + std::to_string(module) + "', 'm" +
               std::to_string(module) + "')";
  }
  for (int module = 1; module <= 12; ++module) expected_modules += "ModuleName \"m" + std::to_string(module) + "\"\n";
  database_->Exec(R"(INSERT INTO "ModuleNames" VALUES )" + modules + ";");
  const auto result = RunProgram(QUORVANE_EXPORT_BINARY, {database_->Name()});
  EXPECT_EQ(result.out, "; quorvane-export of " + ShownDatabase(database_->Name()) + "\n\n" +
                            "#NewOriginalCourse\nOriginalCourseID 10\nNoOfBlankTopicsStates 0\nNoOfBlankActionStates 0\n"
                            "#END\n\n#NewCourse\nCourseID 10\nParentCourseID 10\n" + expected_modules + "#END\n\n" +
                            "#NewOriginalCourse\nOriginalCourseID 9\nNoOfBlankTopicsStates 0\nNoOfBlankActionStates 0\n"
                            "#END\n\n#NewCourse\nCourseID 9\nParentCourseID 9\nModuleName \"a\"\nModuleName \"b\"\n"
                            "#END\n\n");
  // Course 9 keeps its modules 1 and 2; only the row whose number is 'x' is dropped, and that
  // alone raises the exit code to 1.
  EXPECT_EQ(Named(result),
            Lines{"[ModuleNames] CourseID \"9\", ModuleNumber x: [ModuleNumber] is not a whole number; left out"});
  EXPECT_EQ(result.exit_code, 1);
}

QUORVANE_ON_ALL_ENGINES(ExportOfOtherTypesTest);

using testing::kLooseSchema;

// One case: the rows go into a database of their own, then the output and the messages are
// compared whole. The messages must match in order as well, so each case also fixes the sequence
// in which the export comes upon its rows.
struct Misfit {
  const char* name;
  std::string rows;    // SQL that inserts them
  std::string blocks;  // what is written after the comment line
  Lines named;         // on standard error
};

// What the row o1 below turns into. The cases share it, so that each one spells out only what is
// special to it.
constexpr char kO1[] = "#NewOriginalCourse\nOriginalCourseID O1\nNoOfBlankTopicsStates 0\nNoOfBlankActionStates 0\n#END\n\n";

// The first cases are about values. '0x0' has three characters, so it gives 3 states, and an empty
// text gives 0 but is named, unlike NULL. In the first name CR LF becomes one space, and LF with
// the byte 26 after it leaves one space too: "two lines .". The bytes 43 61 66 E9 are no UTF-8;
// read as Windows-1252 they are "Café", written with C3 A9. Settings must match exactly: "on" and
// "TEXT " with a blank at its end are both refused.
TEST(ExportMisfitsTest, EachRowTheFormatCannotCarryIsNamedAndWrittenAsNearAsALoadReadsIt) {
  // All columns but the key are NULL, which is a row that the format carries in full. It adds its
  // block to a case but no message, and the same holds for c1.
  const std::string o1 = "INSERT INTO [OriginalCourse] VALUES ('O1', NULL, NULL, NULL);";
  const std::string c1 = "INSERT INTO [Course] ([CourseID], [OriginalCourseID]) VALUES ('C1', 'O1');";
  // In the case of module numbers, 1, 2 and 3 are written. The second row numbered 1 is dropped,
  // NULL and an empty name both give "", and 5 is dropped because 4 is not there. Numbers come
  // first in order of value, 'x' last. Among the keys, NULL comes before " O1", and " O1" before
  // "O\n2", since a blank (0x20) sorts before 'O'. An original course that is left out takes its
  // courses and their modules with it, and each of those rows is still named.
  const Misfit cases[] = {
      {"blank states that are not all 0, or empty",
       "INSERT INTO [OriginalCourse] VALUES ('O1', NULL, '0x0', '');",
       "#NewOriginalCourse\nOriginalCourseID O1\nNoOfBlankTopicsStates 3\nNoOfBlankActionStates 0\n#END\n\n",
       {"[OriginalCourse] OriginalCourseID \"O1\": [BlankTopicStates] is not all \"0\"; written as 3 states, one \"0\" "
        "for each of its characters",
        "[OriginalCourse] OriginalCourseID \"O1\": [BlankActionStates] is an empty text, which a load never writes; "
        "written as 0 states, which a load stores as NULL"}},
      {"names with line breaks, bytes 26 or bytes that are not UTF-8",
       "INSERT INTO [OriginalCourse] VALUES ('O1', 'two' || char(13, 10) || 'lines' || char(10, 26) || '.', NULL, NULL);"
       "INSERT INTO [Course] ([CourseID], [Name], [OriginalCourseID]) VALUES ('C1', CAST(X'436166E9' AS TEXT), 'O1');"
       "INSERT INTO [ModuleNames] VALUES ('C1', 1, 'end' || char(26));",
       "#NewOriginalCourse\nOriginalCourseID O1\nOriginalCourseName \"two lines .\"\nNoOfBlankTopicsStates 0\n"
       "NoOfBlankActionStates 0\n#END\n\n#NewCourse\nCourseID C1\nCourseName \"Caf\xC3\xA9\"\nParentCourseID O1\n"
       "ModuleName \"end\"\n#END\n\n",
       {"[OriginalCourse] OriginalCourseID \"O1\": [Name] holds a line break; written as \"two lines .\"",
        "[Course] CourseID \"C1\": [Name] is not UTF-8, and a load reads such bytes as Windows-1252; written as "
        "\"Caf\xC3\xA9\"",
        "[ModuleNames] CourseID \"C1\", ModuleNumber 1: [Name] holds a byte 26, where a load stops reading the file; "
        "written as \"end\""}},
      {"settings outside their allowed texts, and empty texts",
       o1 + "INSERT INTO [Course] VALUES ('C1', '', 'O1', 'on', 'MAYBE', '', 'OFF', NULL, 'TEXT ');",
       std::string(kO1) + "#NewCourse\nCourseID C1\nParentCourseID O1\nPrePostStatus OFF\n#END\n\n",
       {"[Course] CourseID \"C1\": [Name] is an empty text, which a load never writes; written without a value, as NULL",
        "[Course] CourseID \"C1\": [RecommendedAudioMode] \"MAYBE\" is not one of ON, OFF, AUTO; written without a "
        "value, as NULL",
        "[Course] CourseID \"C1\": [RecommendedToolbarDisplay] \"TEXT \" is not one of TEXTICONS, TEXT, ICONS; "
        "written without a value, as NULL",
        "[Course] CourseID \"C1\": [RecommendedAssistantStatus] \"on\" is not one of ON, OFF; written without a "
        "value, as NULL",
        "[Course] CourseID \"C1\": [RecommendedFeedbackLevel] is an empty text, which a load never writes; written "
        "without a value, as NULL"}},
      {"module numbers below 1, twice, with a gap, too high or not numbers",
       o1 + c1 +
           "INSERT INTO [ModuleNames] VALUES ('C1', 'x', 'ex'), ('C1', 40000, 'big'), ('C1', 5, 'five'), ('C1', 3, ''),"
           " ('C1', 2, NULL), ('C1', 1, 'one'), ('C1', 1, 'one'), ('C1', 0, 'zero');",
       std::string(kO1) +
           "#NewCourse\nCourseID C1\nParentCourseID O1\nModuleName \"one\"\nModuleName \"\"\nModuleName \"\"\n#END\n\n",
       {"[ModuleNames] CourseID \"C1\", ModuleNumber 0: [ModuleNumber] is below 1, and a load numbers modules from 1; "
        "left out",
        "[ModuleNames] CourseID \"C1\", ModuleNumber 1: is the key of a row before it too, and a load keeps the first; "
        "left out",
        "[ModuleNames] CourseID \"C1\", ModuleNumber 3: [Name] is an empty text, which a load never writes; written "
        "without a value, as NULL",
        "[ModuleNames] CourseID \"C1\", ModuleNumber 5: the course's modules stop at 3 before it, and a load numbers "
        "modules from 1 without gaps; left out",
        "[ModuleNames] CourseID \"C1\", ModuleNumber 40000: [ModuleNumber] is above 32767, the highest a load numbers; "
        "left out",
        "[ModuleNames] CourseID \"C1\", ModuleNumber x: [ModuleNumber] is not a whole number; left out"}},
      {"keys that a key line cannot hold",
       "INSERT INTO [OriginalCourse] VALUES (' O1', NULL, NULL, NULL), (NULL, 'no ID', NULL, NULL),"
       " ('O' || char(10) || '2', NULL, NULL, NULL);"
       "INSERT INTO [Course] ([CourseID], [OriginalCourseID]) VALUES ('C1', ' O1');"
       "INSERT INTO [ModuleNames] VALUES ('C1', 1, 'm');",
       "",
       {"[OriginalCourse] OriginalCourseID NULL: [OriginalCourseID] has no value (NULL); left out",
        "[OriginalCourse] OriginalCourseID \" O1\": [OriginalCourseID] has white space at an end, which a load takes "
        "off; left out",
        "[Course] CourseID \"C1\": [OriginalCourseID] has white space at an end, which a load takes off; left out, and "
        "its modules with it",
        "[ModuleNames] CourseID \"C1\", ModuleNumber 1: belongs to a course that is left out; left out",
        "[OriginalCourse] OriginalCourseID \"O\\n2\": [OriginalCourseID] holds a line break; left out"}},
      {"rows that no block holds",
       o1 + "INSERT INTO [Course] ([CourseID], [Name], [OriginalCourseID]) VALUES ('C1', 'c', 'O1'), ('C1', 'c', 'O1');"
            "INSERT INTO [ModuleNames] VALUES ('C9', 1, 'lost'), (NULL, 1, 'no course');",
       std::string(kO1) + "#NewCourse\nCourseID C1\nCourseName \"c\"\nParentCourseID O1\n#END\n\n" +
           "#NewCourse\nCourseID C1\nCourseName \"c\"\nParentCourseID O1\n#END\n\n",
       {"[ModuleNames] CourseID NULL, ModuleNumber 1: belongs to no course: no [Course] row has its CourseID; left out",
        "[Course] CourseID \"C1\": is the key of more than one row; each is written, and a load stores the first and "
        "finds it there at the others",
        "[ModuleNames] CourseID \"C9\", ModuleNumber 1: belongs to no course: no [Course] row has its CourseID; left "
        "out"}},
      {"rows that no block holds, where module numbers as texts put the scans out of order",
       c1 + o1 + "INSERT INTO [ModuleNames] VALUES ('C9', 1, 'lost');" + [] {
         // The quotes insert the numbers as texts, and as texts '10' sorts between '1' and '2'.
         // The modules of C1 are thus not read in order of number, and the stray row of C9 must be
         // found nevertheless, with no false message about C1.
         std::string modules;
         for (int module = 1; module <= 10; ++module) {
           modules += "INSERT INTO [ModuleNames] VALUES ('C1', '" + std::to_string(module) + "', 'm" +
                      std::to_string(module) + "');";
         }
         return modules;
       }(),
       std::string(kO1) + "#NewCourse\nCourseID C1\nParentCourseID O1\n" + [] {
         // The expected names run from m1 to m10 by number, so m10 comes last and not second.
         std::string names;
         for (int module = 1; module <= 10; ++module) names += "ModuleName \"m" + std::to_string(module) + "\"\n";
         return names;
       }() + "#END\n\n",
       {"[ModuleNames] CourseID \"C9\", ModuleNumber 1: belongs to no course: no [Course] row has its CourseID; left "
        "out"}},
      {"a course of no original course, a second original course of one key",
       "INSERT INTO [OriginalCourse] VALUES ('O1', NULL, NULL, NULL), ('O1', NULL, NULL, NULL);"
       "INSERT INTO [Course] ([CourseID], [Name]) VALUES ('C1', 'c');",
       std::string(kO1) + "#NewCourse\nCourseID C1\nCourseName \"c\"\n#END\n\n",
       {"[OriginalCourse] OriginalCourseID \"O1\": is the key of a row before it too; left out, as a load keeps the "
        "first",
        "[Course] CourseID \"C1\": belongs to no original course ([OriginalCourseID] is NULL); written last, where a "
        "load refuses it unless the database has that original course"}},
  };
  for (const auto& [name, rows, blocks, named] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string database = dir.Path("loose.db");
    // The loose schema accepts what these cases need and keys with constraints would refuse: NULL
    // as a key, the same key twice, a course without its original course.
    testing::CreateCourseDatabase(database, kLooseSchema);
    testing::ExecSql(database, rows);
    const auto result = RunProgram(QUORVANE_EXPORT_BINARY, {database});
    EXPECT_EQ(result.out, "; quorvane-export of " + database + "\n\n" + blocks);
    EXPECT_EQ(Named(result), named);
    // Holds even for the case that writes no block at all: the database was read to its end, and
    // every row that was not carried over has been named.
    EXPECT_EQ(result.exit_code, 1);
  }
}

// Two kinds of failure share exit code 2 and an empty standard output. A database that fails gives
// one line. Wrong arguments give the reason and then the hint about --help, so a script can tell
// bad usage from bad data only by the text.
TEST(ExportProgramTest, DatabaseThatCannotBeReadOrArgumentsThatAreWrongGiveCode2AndNoOutput) {
  TempDir dir;
  const std::string tables_missing = dir.Path("other.db");
  // A sound SQLite file without the course tables. Opening it succeeds, and the failure comes only
  // when the first table is read.
  testing::CreateCourseDatabase(tables_missing, "CREATE TABLE [Other] ([x]);");
  const std::string courses = dir.Path("courses.db");
  testing::CreateCourseDatabase(courses);
  // The expected text for this file depends on the build. Windows programs go through ODBC and
  // find no Access driver, a build with Jet support opens the file and finds no [Course] table,
  // and a build without it says that it reads no such databases.
  const std::string long_memo = kJetData + "long-memo-V2000.mdb";
  // The file cases tell apart what would otherwise all be "not a database": no file, an empty one,
  // 4096 bytes of junk, 2 bytes, and a directory. dir.Path("") is the temporary directory itself.
  // In the last cases the database is fine and only the arguments are wrong.
  const std::pair<std::vector<std::string>, Lines> cases[] = {
      {{dir.Path("missing.db")}, {"Cannot open course database " + dir.Path("missing.db") + ": unable to open database file"}},
      {{dir.Write("empty.db", "")}, {"Cannot open course database " + dir.Path("empty.db") + ": the file is empty, not a course database"}},
      {{dir.Write("junk.db", std::string(4096, 'j'))},
       {"Cannot open course database " + dir.Path("junk.db") + ": file is not a database"}},
      {{dir.Write("short.mdb", "ab")},
       {"Cannot open course database " + dir.Path("short.mdb") +
        ": the file is 2 bytes long, too short for a course database (SQLite or Microsoft Access)"}},
      {{dir.Path("")},
       {"Cannot open course database " + dir.Path("") + ": it is a directory, not a database file"}},
      {{tables_missing}, {tables_missing + ": table [OriginalCourse]: no such table: OriginalCourse"}},
      {{long_memo},
       {testing::WindowsProgramsUnderTest()
            // Through ODBC, and Wine has no Access driver.
            ? AccessDriverMissingText(long_memo, AccessFormat::kJet)
            : "Cannot read Jet database " + long_memo +
                  (QUORVANE_READS_JET ? ": it has no table [Course]"
                                      : ": this build of Quorvane reads no Jet databases (it was built without "
                                        "libmdb, Debian's mdbtools-dev)")}},
      {{"--course", "C1", courses}, {courses + ": the database has no course \"C1\""}},
      {{}, {"no DATABASE given", "Try 'quorvane-export --help'."}},
      {{courses, courses}, {"more than one DATABASE given", "Try 'quorvane-export --help'."}},
      {{courses, ""}, {"an empty argument was given", "Try 'quorvane-export --help'."}},
      {{courses, "--course"}, {"--course needs an ID", "Try 'quorvane-export --help'."}},
      {{"--all", courses}, {"unknown option --all", "Try 'quorvane-export --help'."}},
  };
  for (const auto& [arguments, texts] : cases) {
    // front() must not be called on the case without arguments, whose vector is empty.
    SCOPED_TRACE(arguments.empty() ? "no arguments" : arguments.front());
    const auto result = RunProgram(QUORVANE_EXPORT_BINARY, arguments);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    Lines named = Named(result);
    // "unexpected: " is 12 characters long. The mark is removed only from a last line that begins
    // with "Try", so any other line without the prefix still fails the comparison.
    if (!named.empty() && named.back().starts_with("unexpected: Try")) named.back() = named.back().substr(12);
    EXPECT_EQ(named, texts);
  }
  // SQLite creates a file that does not exist when it opens one in its default mode. An export
  // that did so would leave an empty database behind for every mistyped name.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("missing.db"))) << "no database is made";
}

TEST(ExportProgramTest, HelpAndVersion) {
  const auto help = RunProgram(QUORVANE_EXPORT_BINARY, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // rfind() with position 0 can match only at the very start, so this checks the first line and
  // leaves the rest of the help free to change.
  EXPECT_EQ(help.out.rfind("Usage: quorvane-export [--course ID]... [--output FILE] DATABASE\n", 0), 0u) << help.out;
  const auto version = RunProgram(QUORVANE_EXPORT_BINARY, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, VersionText("quorvane-export"));
  EXPECT_EQ(version.err, "");
}

// SQLite keeps each value's own type: module numbers as reals, IDs as
// numbers beside texts, bytes that are not UTF-8. Natively and through the
// SQLite ODBC driver alike, every row comes in its order or is named.
TEST(ExportProgramTest, ValuesOfAnyTypeComeInKeyOrderOrAreNamed) {
  TempDir dir;
  const std::string database = dir.Path("loose.db");
  testing::CreateCourseDatabase(database, kLooseSchema);
  // The bytes 4F E9 are 'O' and a lone 0xE9, which is not UTF-8. SQLite sorts numbers before
  // texts, so left to itself it would give 5 before '10'; by the bytes of their texts 10 comes
  // first. The module numbers are reals: 2.0 and 1.0 count as whole numbers, 1.5 does not.
  testing::ExecSql(database,
                   "INSERT INTO [OriginalCourse] ([OriginalCourseID]) VALUES (CAST(X'4FE9' AS TEXT)), (5), ('10');"
                   "INSERT INTO [Course] ([CourseID], [OriginalCourseID]) VALUES ('C1', '10');"
                   "INSERT INTO [ModuleNames] VALUES ('C1', 2.0, 'two'), ('C1', 1.5, 'half'), ('C1', 1.0, 'one');");
  const std::string original = "\nNoOfBlankTopicsStates 0\nNoOfBlankActionStates 0\n#END\n\n";
  const std::string blocks = "#NewOriginalCourse\nOriginalCourseID 10" + original +
                             "#NewCourse\nCourseID C1\nParentCourseID 10\nModuleName \"one\"\nModuleName \"two\"\n"
                             "#END\n\n#NewOriginalCourse\nOriginalCourseID 5" + original;
  const std::string half = "[ModuleNames] CourseID \"C1\", ModuleNumber 1.5: [ModuleNumber] is not a whole number; left out";
  const auto native = RunProgram(QUORVANE_EXPORT_BINARY, {database});
  EXPECT_EQ(native.out, "; quorvane-export of " + database + "\n\n" + blocks);
  // The parentheses around Lines{...} are needed: the preprocessor does not see braces as
  // grouping, and would take the comma between the two texts as one between macro arguments.
  EXPECT_EQ(Named(native), (Lines{half, "[OriginalCourse] OriginalCourseID \"O\\xE9\": [OriginalCourseID] is not UTF-8, and "
                                        "a load reads such bytes as Windows-1252; left out"}));
  EXPECT_EQ(native.exit_code, 1);
  // The driver hands the bytes that are not UTF-8 over as Latin-1, as a load
  // would read them.
  const std::string odbc = testing::OdbcSqliteName(database);
  // Through the driver the third key arrives as valid UTF-8, "O" with C3 A9, so it gets a block at
  // the end instead of a message. The module numbered 1.5 is still dropped, which is why the exit
  // code stays 1.
  const auto through_odbc = RunProgram(QUORVANE_EXPORT_BINARY, {odbc});
  EXPECT_EQ(through_odbc.out, "; quorvane-export of " + odbc + "\n\n" + blocks + "#NewOriginalCourse\nOriginalCourseID O\xC3\xA9" +
                                  original);
  EXPECT_EQ(Named(through_odbc), Lines{half});
  EXPECT_EQ(through_odbc.exit_code, 1);
}

// Integer keys in columns without a type, as a table made by hand keeps
// them: numbers, which no key bound as a text equals by itself. Every
// module is found all the same, natively; through the SQLite ODBC driver,
// which compares them so, the export stops and says why, instead of
// leaving the modules out without a word.
TEST(ExportProgramTest, IntegerKeysInColumnsWithoutATypeFindTheirRows) {
  TempDir dir;
  const std::string database = dir.Path("untyped.db");
  testing::CreateCourseDatabase(database, kLooseSchema);
  testing::ExecSql(database,
                   "INSERT INTO [OriginalCourse] VALUES (1, 'o', NULL, NULL);"
                   "WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 30)"
                   " INSERT INTO [Course] ([CourseID], [OriginalCourseID]) SELECT i, 1 FROM n;"
                   "INSERT INTO [ModuleNames] SELECT [CourseID], m, 'm' || m FROM [Course],"
                   " (SELECT 1 AS m UNION ALL SELECT 2);");
  // Secures what the test rests on: 21 courses, 10 to 30, with two modules each give 42 rows, and
  // their keys really are integers. Were they converted to texts on the way in, the lookups would
  // succeed in any case and the test would show nothing.
  ASSERT_EQ(testing::QueryRows(database, "SELECT typeof([CourseID]), count(*) FROM [ModuleNames] GROUP BY 1"),
            Lines{"integer|42"});
  const std::string original =
      "#NewOriginalCourse\nOriginalCourseID 1\nOriginalCourseName \"o\"\nNoOfBlankTopicsStates 0\n"
      "NoOfBlankActionStates 0\n#END\n\n";
  const auto course = [](int id) {
    return "#NewCourse\nCourseID " + std::to_string(id) +
           "\nParentCourseID 1\nModuleName \"m1\"\nModuleName \"m2\"\n#END\n\n";
  };
  std::string blocks = original;
  // All IDs have two digits, so their order as numbers and as texts is the same, and the test is
  // about finding rows, not about sorting them.
  for (int id = 10; id <= 30; ++id) blocks += course(id);
  const auto result = RunProgram(QUORVANE_EXPORT_BINARY, {database});
  EXPECT_EQ(result.out, "; quorvane-export of " + database + "\n\n" + blocks);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);

  // The ID on the command line is a text, while the stored key is the integer 20. It has to be
  // found all the same, with both of its modules.
  const auto one = RunProgram(QUORVANE_EXPORT_BINARY, {"--course", "20", database});
  EXPECT_EQ(Blocks(one), original + course(20));
  EXPECT_EQ(one.exit_code, 0) << one.err;

  const std::string odbc = testing::OdbcSqliteName(database);
  const auto through_odbc = RunProgram(QUORVANE_EXPORT_BINARY, {odbc});
  // The export compares two counts: the rows it got by asking for each course's key, and the rows
  // whose key has the bytes of a course's key. Here they are 0 and 42. Any difference means that
  // modules would be lost, hence exit code 2 and not the 1 of rows that are merely named.
  EXPECT_EQ(Named(through_odbc),
            Lines{odbc + ": asked for each course's modules by its key, the database gave 0 [ModuleNames] rows, "
                         "where 42 have the bytes of a course's key: it compares keys otherwise than by their "
                         "bytes (a key stored as a number or as bytes, where its column does not make it a text, "
                         "say)"});
  EXPECT_EQ(through_odbc.exit_code, 2);
}

// Keys stored as bytes read as their text, and equal no text: where the
// database's lookups miss rows that the keys' bytes give, the export stops
// and says so.
TEST(ExportProgramTest, ModulesThatTheDatabaseDoesNotFindByTheirKeyStopTheExport) {
  TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database);
  testing::ExecSql(database,
                   "INSERT INTO [OriginalCourse] VALUES ('O1', NULL, NULL, NULL);"
                   "INSERT INTO [Course] ([CourseID], [OriginalCourseID]) VALUES ('C1', 'O1');"
                   "INSERT INTO [ModuleNames] VALUES (CAST('C1' AS BLOB), 1, 'one'), (CAST('C1' AS BLOB), 2, 'two');");
  const auto result = RunProgram(QUORVANE_EXPORT_BINARY, {database});
  EXPECT_EQ(Named(result),
            Lines{database + ": asked for each course's modules by its key, the database gave 0 [ModuleNames] rows, "
                             "where 2 have the bytes of a course's key: it compares keys otherwise than by their "
                             "bytes (a key stored as a number or as bytes, where its column does not make it a "
                             "text, say)"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out, "") << "nothing of it was written yet";
}

// A PostgreSQL database in Windows-1252 sorts by those bytes even in the
// "C" collation: the euro sign (0x80) before e acute (0xE9), where their
// UTF-8 bytes go the other way.
TEST(ExportProgramTest, PostgresDatabaseInAnotherEncodingComesInUtf8Order) {
  QUORVANE_NEED_POSTGRES();
  // The process ID keeps test runs that share one server apart. The DROP below removes a database
  // that an earlier run with the same ID left behind.
  const std::string name = "quorvane_test_win1252_" + std::to_string(::getpid());
  const std::string server = testing::PostgresServerUri();
  testing::ExecUri(server, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  // PostgreSQL accepts an encoding other than that of the template only with template0, so
  // TEMPLATE cannot be left out here.
  testing::ExecUri(server, "CREATE DATABASE " + name +
                               " ENCODING 'WIN1252' TEMPLATE template0 LC_COLLATE 'C' LC_CTYPE 'C'");
  const std::string uri = testing::WithDatabaseName(server, name);
  ASSERT_EQ(RunProgram(QUORVANE_CREATEDB_BINARY, {uri}).exit_code, 0);
  testing::ExecUri(uri, R"(INSERT INTO "OriginalCourse" ("OriginalCourseID") VALUES (U&'\20AC'), (U&'\00E9'), ('A');)");
  const auto result = RunProgram(QUORVANE_EXPORT_BINARY, {uri});
  const std::string states = "\nNoOfBlankTopicsStates 0\nNoOfBlankActionStates 0\n#END\n\n";
  // By UTF-8 bytes the order is 41, then C3 A9, then E2 82 AC. The database's own order would put
  // the euro sign, 0x80, before 0xE9, so an export that trusted the server's sorting would have
  // the last two blocks the other way round.
  EXPECT_EQ(Blocks(result),
            "#NewOriginalCourse\nOriginalCourseID A" + states + "#NewOriginalCourse\nOriginalCourseID \xC3\xA9" +
                states + "#NewOriginalCourse\nOriginalCourseID \xE2\x82\xAC" + states);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  testing::ExecUri(server, "DROP DATABASE " + name + " WITH (FORCE)");
}

TEST(ExportProgramTest, OutputThatCannotBeWrittenGivesCode2) {
  TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database);
  // printf pads the name to 500 characters, so this one row is already well past the limit of 200
  // bytes set below.
  testing::ExecSql(database, "INSERT INTO [OriginalCourse] VALUES ('O1', printf('%0500d', 1), '0', NULL);");
  // Room for the message, not for the file.
  testing::RunOptions full_disk;
  full_disk.file_size_limit = 200;
  const auto result = RunProgram(QUORVANE_EXPORT_BINARY, {database}, full_disk);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(Named(result), Lines{"cannot write the definition file: File too large"});
}

TEST(ExportProgramTest, ReaderThatStopsEarlyGivesCode2) {
  TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database);
  // About 1 MB of output: far more than a pipe and the program's own buffer
  // hold, so that it still writes after the reader has gone.
  testing::ExecSql(database,
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                   " INSERT INTO [OriginalCourse] SELECT printf('O%04d', i), printf('%0500d', i), NULL, NULL FROM n;");
  testing::RunOptions head;
  // Exactly the length of "; quorvane-export of", the text expected below. The reader takes that
  // much and closes its end.
  head.output_read_only = 20;
  const auto result = RunProgram(QUORVANE_EXPORT_BINARY, {database}, head);
  // By default a write to a pipe without a reader ends the process with a signal, before it can
  // say anything. Signal 0 together with exit code 2 shows that the program got the error from its
  // write and reported it.
  EXPECT_EQ(result.signal, 0) << "not ended by SIGPIPE";
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out, "; quorvane-export of");
  EXPECT_EQ(Named(result), Lines{"cannot write the definition file: Broken pipe"});
}

// What a cut export ends with, after its last whole block.
std::string CutMark(const std::string& why) {
  // The two lines that begin with ";" are comments for a human reader. What makes a program notice
  // the cut is the last line: a block that starts and has no "#END". The text must end right
  // there, since the tests compare it with the very end of the output.
  return "; quorvane-export stopped here, before the end of the database: " + why +
         "\n; The file is cut. The block below is left open, so that a load and quorvane-check say so.\n"
         "#NewOriginalCourse\n";
}

// `count` original courses with a name of 500 bytes, one course each with
// one module: more than the megabyte that the export writes at a time.
std::string ManyCourses(int count) {
  const std::string n = std::to_string(count);
  // The statements run on SQLite and PostgreSQL alike, hence the quoted names and the alias r.
  // Adding 10000 gives keys of five digits (O10001, O10002), so byte order equals number order for
  // the counts used here. A name is 'o', six digits and 493 times 'x': 1 + 6 + 493 = 500 bytes.
  // The course ID is the same number with a 'C' in front, cut from the key by substr.
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
         ") INSERT INTO \"OriginalCourse\" SELECT 'O' || (10000 + i), 'o' || (100000 + i) || repeat_name, NULL, NULL"
         " FROM n, (SELECT " +
         "'" + std::string(493, 'x') + "'" +
         " AS repeat_name) AS r;"
         "INSERT INTO \"Course\" (\"CourseID\", \"Name\", \"OriginalCourseID\")"
         " SELECT 'C' || substr(\"OriginalCourseID\", 2), 'c', \"OriginalCourseID\" FROM \"OriginalCourse\";"
         "INSERT INTO \"ModuleNames\" SELECT \"CourseID\", 1, 'm' FROM \"Course\";";
}

// An engine whose lookups by a key break after the first `lookups`, as a
// connection does that a server closes; the rest is the engine it wraps.
class BreakingEngine final : public Engine {
 public:
  // Takes over the wrapped engine, which lives as long as this object.
  BreakingEngine(std::unique_ptr<Engine> engine, int lookups) : engine_(std::move(engine)), lookups_(lookups) {}

  std::size_t Select(const Statement& statement, std::span<const Parameter> selection,
                     std::vector<ColumnText>& rows) override {
    return engine_->Select(statement, selection, rows);
  }
  std::unique_ptr<RowCursor> Scan(const Statement& statement, std::span<const Parameter> selection) override {
    // Only scans with a selection count as lookups; scans of a whole table go through and leave
    // the counter alone, thanks to the short circuit. With a count of 2, two lookups pass and the
    // third throws; with 0 the first one does. The counter then goes below zero, so a later lookup
    // would pass again: the break happens once.
    if (!selection.empty() && lookups_-- == 0) {
      // The export puts the table in front of this text, so both the exception's path and the mark
      // in the file carry "table [ModuleNames]: server closed the connection unexpectedly".
      throw DatabaseError("server closed the connection unexpectedly", 0, DatabaseError::Kind::kConnectionLost);
    }
    return engine_->Scan(statement, selection);
  }
  void Insert(const Statement& statement, std::span<const Parameter> values) override {
    engine_->Insert(statement, values);
  }
  void Begin() override { engine_->Begin(); }
  CommitOutcome Commit(bool durable) override { return engine_->Commit(durable); }
  void Rollback() noexcept override { engine_->Rollback(); }
  TransactionScope Scope() const override { return engine_->Scope(); }
  std::size_t MaxTextLength() const override { return engine_->MaxTextLength(); }

 private:
  std::unique_ptr<Engine> engine_;
  int lookups_;
};

class CountedProblems final : public exporter::ProblemSink {
 public:
  // Keeps no texts, because the tests only need to know that no row was reported: a broken
  // connection must reach the caller as an exception and not as a problem with a row.
  void Problem(std::string_view, const std::string&, const std::string&) override { ++count; }
  int count = 0;
};

// A load and quorvane-check of a cut file: each says that it is cut.
void ExpectSeenAsCut(const TempDir& dir, const std::string& output) {
  // Hands the output to the two programs that read such files. The load gets a new, empty
  // database, so nothing but the file can make it fail. A failed ASSERT returns from this function
  // only, and the calling test goes on.
  const std::string file = dir.Write("cut.txt", output);
  const std::string target = dir.Path("target.db");
  ASSERT_EQ(RunProgram(QUORVANE_CREATEDB_BINARY, {target}).exit_code, 0);
  const auto load = RunProgram(QUORVANE_BINARY, {file, target});
  // back() below needs at least one line.
  ASSERT_FALSE(load.ErrLines().empty());
  EXPECT_EQ(load.ErrLines().back(), "ProcessOriginalCourseDefinition returned FALSE.");
  const auto check = RunProgram(QUORVANE_CHECK_BINARY, {file});
  EXPECT_EQ(check.exit_code, 1);
  // The check names the block that has no end, which is the one that the mark opens. On failure
  // only the last 2000 characters of its report are printed.
  EXPECT_NE(check.out.find("error: the file ends before the \"#END\" of the original course block"), std::string::npos)
      << check.out.substr(check.out.size() > 2000 ? check.out.size() - 2000 : 0);
  std::filesystem::remove(target);
}

// Whole blocks, then a block left open: the file of an export that failed
// once it had begun to write is never taken for a whole one, and a whole
// export's file is as it ever was.
TEST(ExportCutTest, AnExportThatFailsAfterItBeganToWriteEndsWithABlockLeftOpen) {
  TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database);
  testing::ExecSql(database, ManyCourses(3000));
  // The undisturbed export of the same database, against which the cut one is compared below.
  const auto whole = RunProgram(QUORVANE_EXPORT_BINARY, {database});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;

  // The break comes at the modules of the 2,500th course: a megabyte and
  // more has gone out by then.
  BreakingEngine engine(OpenCourseDatabaseToRead(database), 2500);
  std::string out;
  CountedProblems problems;
  // Runs the exporter inside the test process, as the breaking engine cannot be handed to a
  // separate program. The callback collects the pieces in the order in which they are written.
  exporter::Exporter exporter(engine, problems, [&](std::string_view text) { out.append(text); });
  // The mark does not swallow the failure: Run() writes it and the exception still reaches the
  // caller, who has to turn it into an exit code.
  EXPECT_THROW(exporter.Run(database, {}), DatabaseError);
  const std::string mark = CutMark("table [ModuleNames]: server closed the connection unexpectedly");
  ASSERT_TRUE(out.ends_with(mark)) << out.substr(out.size() > 300 ? out.size() - 300 : 0);
  const std::string written = out.substr(0, out.size() - mark.size());
  // 1 << 20 is 1,048,576 bytes, the amount written at a time. Having more than that before the
  // mark shows that the text still held back at the break went out as well, up to its last whole
  // block.
  EXPECT_GT(written.size(), std::size_t{1} << 20);
  EXPECT_TRUE(written.ends_with("#END\n\n"));
  // Both runs name the same database in their first line, so the cut output can be compared from
  // its first byte.
  EXPECT_EQ(whole.out.substr(0, written.size()), written) << "the blocks before the mark are those of the export";
  EXPECT_EQ(problems.count, 0);
  ExpectSeenAsCut(dir, out);

  // A failure before anything went out writes nothing, not even the mark.
  BreakingEngine at_once(OpenCourseDatabaseToRead(database), 0);
  std::string nothing;
  exporter::Exporter early(at_once, problems, [&](std::string_view text) { nothing.append(text); });
  EXPECT_THROW(early.Run(database, {}), DatabaseError);
  EXPECT_EQ(nothing, "");
}

// The server ends the export's connection while the export waits for its
// reader: the file ends with the mark, and the exit status is 2.
TEST(ExportCutTest, PostgresConnectionThatBreaksLeavesACutFile) {
  QUORVANE_NEED_POSTGRES();
  TempDir dir;
  testing::PostgresDatabase database;
  ASSERT_EQ(RunProgram(QUORVANE_CREATEDB_BINARY, {database.Uri()}).exit_code, 0);
  // At 500 bytes a name alone, 6000 courses come to about 3 MB, so the export cannot be finished
  // when its first megabyte leaves.
  database.Exec(ManyCourses(6000));
  testing::RunOptions held;
  held.output_held = true;
  // The name set here lets the query below find this one connection among all those on the server.
  // It joins existing parameters with "&" or starts them with "?".
  const std::string uri =
      database.Uri() + (database.Uri().find('?') == std::string::npos ? "?" : "&") + "application_name=cut_export";
  testing::ChildProgram exporting(QUORVANE_EXPORT_BINARY, {uri}, held);
  // Its first megabyte is out: it waits for the pipe, with the rest of the
  // courses still to read.
  ASSERT_FALSE(exporting.ReadOutput(1).empty());
  // The export's connection, found first: the server may look at others
  // (its own workers) for a condition that comes later.
  EXPECT_EQ(database.Query("SELECT count(*) FROM (SELECT pid FROM pg_stat_activity"
                           " WHERE application_name = 'cut_export' OFFSET 0) AS export WHERE pg_terminate_backend(pid)"),
            Lines{"1"});
  const auto result = exporting.Wait();
  EXPECT_EQ(result.exit_code, 2);
  ASSERT_EQ(result.ErrLines().size(), 1u) << result.err;
  // The mark gives the reason that the text gives.
  const std::string named = "quorvane-export: " + ShownDatabase(uri) + ": table [ModuleNames]: ";
  ASSERT_TRUE(result.ErrLines()[0].starts_with(named)) << result.err;
  const std::string why = result.ErrLines()[0].substr(named.size() - std::string("table [ModuleNames]: ").size());
  ASSERT_TRUE(result.out.ends_with(CutMark(why))) << result.out.substr(result.out.size() > 500 ? result.out.size() - 500 : 0);
  EXPECT_TRUE(result.out.substr(0, result.out.size() - CutMark(why).size()).ends_with("#END\n\n"));
  ExpectSeenAsCut(dir, result.out);
}

// A page of the index that the export reads the table by, its count of
// cells cut short: SQLite reads the rest of its rows as missing without a
// word. The export finds the damage first and writes nothing.
TEST(ExportCutTest, DamagedSqliteFileIsNamedAndNothingIsWritten) {
  TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database);
  testing::ExecSql(database, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                             " INSERT INTO [OriginalCourse] SELECT printf('O%04d', i), printf('%0100d', i), NULL, NULL"
                             " FROM n;");
  // The automatic index belongs to the key of the table. The query gives one row of the form
  // "root|size": the page where the index starts and the size of a page in bytes.
  const Lines page = testing::QueryRows(
      database, "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master"
                " WHERE name = 'sqlite_autoindex_OriginalCourse_1'");
  ASSERT_EQ(page.size(), 1u);
  // stol() stops at the first character that is no digit, so the text up to "|" is the root page;
  // the next line parses what follows it.
  const long root = std::stol(page[0]);
  const long size = std::stol(page[0].substr(page[0].find('|') + 1));
  {
    // The index fits one page, a leaf: its count of cells is at bytes 3 and 4.
    std::fstream file(database, std::ios::binary | std::ios::in | std::ios::out);
    // SQLite numbers its pages from 1, so page n starts at (n - 1) * size. With 4096 bytes a page,
    // page 3 would start at 8192.
    file.seekg((root - 1) * size);
    char header[5];
    file.read(header, sizeof header);
    ASSERT_EQ(header[0], 0x0A) << "a leaf of an index";
    // The count is stored with its high byte first: 300 is 0x01 0x2C, that is 256 + 44. The casts
    // keep a byte above 127 from turning negative where char is signed. The check also proves that
    // all 300 rows are on this one page.
    ASSERT_EQ((static_cast<unsigned char>(header[3]) << 8) | static_cast<unsigned char>(header[4]), 300);
    // 100 in the same two bytes. The cells themselves stay in place; they are just no longer
    // counted.
    const char cut[] = {0, 100};
    file.seekp((root - 1) * size + 3);
    file.write(cut, sizeof cut);
  }
  // INDEXED BY forces the damaged index, since SQLite might otherwise count by another way and see
  // all 300 rows. The result shows that the damage is of the silent kind: 100 rows and no error,
  // which an export could pass on as a complete one.
  ASSERT_EQ(testing::QueryRows(database, "SELECT count(*) FROM [OriginalCourse] INDEXED BY"
                                         " sqlite_autoindex_OriginalCourse_1 WHERE [OriginalCourseID] > ''"),
            Lines{"100"})
      << "SQLite itself reads only the cells still counted";
  const auto result = RunProgram(QUORVANE_EXPORT_BINARY, {database});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out, "");
  ASSERT_EQ(Named(result).size(), 1u) << result.err;
  const std::string text = Named(result)[0];
  // Only the beginning and the end of the text are fixed. Between them stands what quick_check
  // itself reports, in SQLite's wording, of which the test needs just the page number.
  EXPECT_TRUE(text.starts_with(database + ": table [OriginalCourse]: database disk image is malformed (PRAGMA "
                                          "quick_check: "))
      << text;
  EXPECT_TRUE(text.ends_with(" on page " + std::to_string(root) +
                             "); restore the file from a backup, or recover its rows with sqlite3's .recover"))
      << text;
}

// --output FILE: the whole export, or FILE as it was, and never a part of
// it left beside.
TEST(ExportCutTest, OutputFileIsWholeOrAsItWas) {
  TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database);
  testing::ExecSql(database, "INSERT INTO [OriginalCourse] VALUES ('O1', printf('%0500d', 1), '0', NULL);");
  const std::string file = dir.Write("courses.txt", "what was there");
  // Lists everything in the directory, so that a temporary file left behind by the export would
  // show up. The order of a directory_iterator is unspecified, hence the sort.
  const auto files = [&] {
    Lines names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path(""))) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  struct Failure {
    const char* name;
    std::vector<std::string> arguments;
    testing::RunOptions options;
    std::string text;
  };
  testing::RunOptions full_disk;
  full_disk.file_size_limit = 200;
  // The failures come at three stages: opening the database, looking up the selected course, and
  // writing. The last one is the hardest to survive, as part of the new text has been written by
  // then, and its message is the one that tells the user that the old file still stands.
  const Failure failures[] = {
      {"a database that cannot be read", {"--output", file, dir.Path("missing.db")}, {},
       "Cannot open course database " + dir.Path("missing.db") + ": unable to open database file"},
      {"a course that is not there", {"--output", file, "--course", "C9", database}, {},
       database + ": the database has no course \"C9\""},
      {"a full disk", {"--output", file, database}, full_disk,
       "cannot write the definition file " + file + ": File too large; it is left as it was"},
  };
  for (const auto& [name, arguments, options, text] : failures) {
    SCOPED_TRACE(name);
    const auto result = RunProgram(QUORVANE_EXPORT_BINARY, arguments, options);
    EXPECT_EQ(result.exit_code, 2);
    if (options.file_size_limit && testing::WindowsProgramsUnderTest()) {
      // Windows has no limit on a file's size, nor "File too large": under
      // Wine the write stops short at the limit, and Wine's C runtime fails
      // it with whatever reason it last had. The text still names the file
      // and what became of it.
      ASSERT_EQ(Named(result).size(), 1u) << result.err;
      const std::string named = Named(result)[0];
      EXPECT_TRUE(named.starts_with("cannot write the definition file " + file + ": ")) << named;
      EXPECT_TRUE(named.ends_with("; it is left as it was")) << named;
    } else {
      EXPECT_EQ(Named(result), Lines{text});
    }
    EXPECT_EQ(result.out, "");
    // The old content must be there byte for byte, so FILE may not be opened for writing before
    // the export is known to be complete.
    EXPECT_EQ(Bytes(file), "what was there");
    EXPECT_EQ(files(), (Lines{"courses.db", "courses.txt"}));
  }
  const auto result = RunProgram(QUORVANE_EXPORT_BINARY, {"--output", file, database});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "");
  // The file gets the very bytes that standard output would get, including the line that names the
  // source.
  EXPECT_EQ(Bytes(file), RunProgram(QUORVANE_EXPORT_BINARY, {database}).out);
  EXPECT_EQ(files(), (Lines{"courses.db", "courses.txt"}));
  // The directory does not exist and is not created. The message has no "it is left as it was", as
  // there was no file to leave.
  const auto nowhere = RunProgram(QUORVANE_EXPORT_BINARY, {"--output", dir.Path("none/courses.txt"), database});
  EXPECT_EQ(nowhere.exit_code, 2);
  EXPECT_EQ(Named(nowhere),
            Lines{"cannot write the definition file " + dir.Path("none/courses.txt") + ": No such file or directory"});
}

TEST(ExportProgramTest, DatabaseStaysAsItWasAndAnExportRunsWhileALoadWrites) {
  TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database);
  testing::ExecSql(database, "INSERT INTO [OriginalCourse] VALUES ('O1', 'n', '0', NULL);");
  const std::string before = Bytes(database);

  // A load in the middle of a batch: it holds the write lock and a row that
  // it has not committed.
  sqlite3* load = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &load), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, and in SQLite readers may still go on beside it.
  // The export must therefore succeed without waiting, and O2, which is not committed, must not be
  // in its output.
  ASSERT_EQ(sqlite3_exec(load, "BEGIN IMMEDIATE; INSERT INTO [OriginalCourse] VALUES ('O2', NULL, NULL, NULL);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const auto result = RunProgram(QUORVANE_EXPORT_BINARY, {database});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "; quorvane-export of " + database +
                            "\n\n#NewOriginalCourse\nOriginalCourseID O1\nOriginalCourseName \"n\"\n"
                            "NoOfBlankTopicsStates 1\nNoOfBlankActionStates 0\n#END\n\n");
  // A commit needs the file to itself and would give SQLITE_BUSY if a reader still held its lock.
  EXPECT_EQ(sqlite3_exec(load, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK) << "the export has let go";
  sqlite3_close(load);

  // The first database was changed by the load, so its bytes cannot show that the export writes
  // nothing. This second one has no other user, and any difference would be the export's doing.
  testing::CreateCourseDatabase(dir.Path("untouched.db"));
  const std::string untouched = Bytes(dir.Path("untouched.db"));
  ASSERT_EQ(RunProgram(QUORVANE_EXPORT_BINARY, {dir.Path("untouched.db")}).exit_code, 0);
  EXPECT_EQ(Bytes(dir.Path("untouched.db")), untouched);
  // The two entries are the databases themselves. A journal or another helper file left by an
  // export would make it three.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path("")), {}), 2) << "nothing beside it either";
  EXPECT_NE(Bytes(database), before) << "the load's row is there now";
}

TEST(ExportProgramTest, MemoryStaysTheSameWhateverTheNumberOfRows) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory aside, so that a program's peak grows with all it allocates";
#endif
  // Twenty times the rows; names long enough that holding them, or the
  // text written for them, would show.
  const auto peak = [](int courses) {
    TempDir dir;
    const std::string database = dir.Path("courses.db");
    testing::CreateCourseDatabase(database);
    testing::ExecSql(database,
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                         std::to_string(courses) +
                         ") INSERT INTO [OriginalCourse] SELECT printf('O%06d', i), printf('%0200d', i), NULL, NULL "
                         "FROM n;"
                         "INSERT INTO [Course] ([CourseID], [Name], [OriginalCourseID]) SELECT 'C' || substr("
                         "[OriginalCourseID], 2), [Name], [OriginalCourseID] FROM [OriginalCourse];"
                         "WITH RECURSIVE m(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM m WHERE j < 10)"
                         " INSERT INTO [ModuleNames] SELECT [CourseID], j, [Name] FROM [Course], m;"
                         // As many original courses again, without courses.
                         "INSERT INTO [OriginalCourse] SELECT 'P' || substr([OriginalCourseID], 2), [Name], NULL, NULL"
                         " FROM [OriginalCourse];");
    const auto result = RunProgram(QUORVANE_EXPORT_BINARY, {database});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Makes sure that the rows were really written, as an export that wrote little would use
    // little memory too. Per course the names alone take 200 bytes each for two original courses,
    // the course and ten modules, 2600 in all; the keywords bring it above 2700.
    EXPECT_GT(result.out.size(), static_cast<std::size_t>(courses) * 2700);
    return result.peak_memory_kb;
  };
  const long small = peak(1000);
  const long large = peak(20000);
  // Per course there are 13 rows: two original courses, one course and ten modules. The large run
  // writes over 54 MB and the small one over 2.7 MB, so holding the text, or even a tenth of it,
  // would go past the 4 MB allowed here. The margin is for differences between runs that have
  // nothing to do with the rows.
  EXPECT_LT(large - small, 4 * 1024) << small << " KB for 13,000 rows, " << large << " KB for 260,000 rows";
}

}  // namespace
}  // namespace quorvane
