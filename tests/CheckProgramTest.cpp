// quorvane-check end to end: the findings for small files, and what the
// program really does with the same files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "common/Utf16Text.h"
#include "common/VersionText.h"
#include "definition/DefinitionReader.h"
#include "definition/FileSources.h"
#include "support/LoadFiles.h"
#include "support/Recorders.h"
#include "support/RunProgram.h"
#include "support/SqliteFixture.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::ExecSql;
using testing::QueryRows;
using testing::RunProgram;
using testing::TempDir;
using Lines = std::vector<std::string>;

// One finding, either parsed from the checker's output or expected by a test. When parsed, gist is
// the whole message; when expected, it may be just a part of it, because ExpectFindings looks for
// it as a substring.
struct Finding {
  std::size_t line;
  char severity;  // 'E' error, 'W' warning
  std::string gist;
};

// GoogleTest picks this operator up to print a finding, also inside the vector that ExpectFindings
// hands to PrintToString; without it a failure would show raw bytes.
std::ostream& operator<<(std::ostream& out, const Finding& finding) {
  return out << finding.line << " " << finding.severity << " " << finding.gist;
}

// A line break at the very end yields no extra empty line, and an empty text yields no lines at
// all, so a caller that uses back() needs a text that is not empty.
Lines SplitLines(const std::string& text) {
  Lines lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The findings that the checker wrote for `path`, messages whole.
std::vector<Finding> FindingsOf(const std::string& out, const std::string& path) {
  std::vector<Finding> findings;
  for (const std::string& line : SplitLines(out)) {
    // The path is compared from position 0 and must be followed by a colon, so findings about
    // another file of the same run are passed over.
    if (line.rfind(path + ":", 0) != 0) continue;
    const std::string rest = line.substr(path.size() + 1);
    // A finding goes on with its line number, the summary with a space. "12: error: x" gives
    // digits = 2, while " 1 original course, ..." gives 0 and is skipped; npos means that nothing
    // but digits followed the path.
    const std::size_t digits = rest.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string::npos) continue;
    // Both pairs decay to const char* and char, so they share one type although the labels differ
    // in length; the loop over a braced list needs that.
    for (const auto& [label, severity] : {std::pair{": error: ", 'E'}, std::pair{": warning: ", 'W'}}) {
      if (rest.compare(digits, std::strlen(label), label) == 0) {
        findings.push_back({std::stoul(rest.substr(0, digits)), severity, rest.substr(digits + std::strlen(label))});
      }
    }
  }
  return findings;
}

void ExpectFindings(const std::vector<Finding>& actual, const std::vector<Finding>& expected) {
  // ASSERT leaves just this function when the counts differ, which keeps the loop from indexing
  // past the shorter list; the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].line, expected[i].line) << actual[i];
    EXPECT_EQ(actual[i].severity, expected[i].severity) << actual[i];
    EXPECT_NE(actual[i].gist.find(expected[i].gist), std::string::npos) << actual[i];
  }
}

// The blocks that error findings name ("... block of line N ...").
std::set<std::size_t> BlocksNamedByErrors(const std::vector<Finding>& findings) {
  static constexpr std::string_view kBlock = "block of line ";
  std::set<std::size_t> blocks;
  for (const Finding& finding : findings) {
    const std::size_t at = finding.gist.find(kBlock);
    // Warnings can name a block too, but they do not say that it is lost, so they are left out
    // here.
    if (finding.severity == 'E' && at != std::string::npos) {
      blocks.insert(std::stoul(finding.gist.substr(at + kBlock.size())));
    }
  }
  return blocks;
}

// The marker lines of the blocks that the program reports as not stored:
// its n-th "Found" text is about the n-th block that the reader begins.
std::set<std::size_t> BlocksTheProgramLost(const std::string& definition_text, const Lines& texts) {
  // Notes the marker line of each block as the reader begins it, so that lines[n - 1] belongs to
  // the n-th block. The program's own texts carry no line numbers that this function could use.
  struct Begun final : ReaderReport {
    void BlockBegun(const BlockInfo& block) override { lines.push_back(block.marker_line); }
    std::vector<std::size_t> lines;
  } begun;
  testing::RecordingBlocks blocks;
  LineReader file(MakeMemorySource(definition_text));
  // Reads the same text again with the program's own reader, so blocks are counted here by the
  // rules that the load followed, also where a marker is misspelt or an #END is missing. The
  // recorded blocks themselves are not looked at.
  DefinitionReader(begun).ProcessFile(file, blocks);
  std::set<std::size_t> lost;
  std::size_t found = 0;
  for (const std::string& text : texts) {
    if (text.rfind("Found ", 0) == 0) ++found;
    // A failure text belongs to the latest "Found" text, so the order of the texts matters. With
    // found = 2 the block is lines[1]; the test for found > 0 keeps 0 - 1 from wrapping round, and
    // at() throws if the program found more blocks than the reader began.
    if (text.ends_with("returned FALSE.") && found > 0) lost.insert(begun.lines.at(found - 1));
  }
  return lost;
}

std::string FileBytes(const std::string& path) {
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an
  // empty string, without an error.
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string Utf16File(std::string_view text, bool big_endian) {
  // The qualified name calls the helper in quorvane::testing and not this function itself. The
  // text is given as UTF-8 and converted first, so the cases can be written in one encoding.
  return testing::Utf16File(Utf8ToUtf16(text), big_endian);
}

// A file, what the check finds in it alone, and its verdict: errors are what
// makes a load lose a block or what the file plainly means by it, and fail
// the check; warnings fail it only with --strict.
struct Case {
  const char* name;
  std::string text;
  std::vector<Finding> findings;  // without a database
  // Exit status without and with --strict: 1 where there is an error, and with --strict also where
  // there are just warnings. A case with a warning and no error therefore has 0 and 1.
  int exit_code;
  int strict_exit_code;
  // Blocks that a load stores, though not as the file means them: errors
  // name them, and the program does not.
  std::set<std::size_t> stored_otherwise = {};
  // Blocks that a load into an empty database loses although the file alone
  // shows no error (the checker warns; only the database can tell).
  std::set<std::size_t> lost_to_the_database = {};
};

const std::string kOriginal =
    "#NewOriginalCourse\nOriginalCourseID OC1\nNoOfBlankTopicsStates 1\nNoOfBlankActionStates 1\n#END\n";
// Holds characters of two, three and four bytes in UTF-8. The last lies beyond U+FFFF and so
// becomes a surrogate pair in the UTF-16 cases, which must be read without a finding.
const std::string kCourses =
    kOriginal + "#NewCourse\nCourseID C1\nCourseName \"Caf\xC3\xA9 \xE2\x82\xAC\"\nParentCourseID OC1\n"
                "ModuleName \"M1\"\nModuleName \"\xF0\x9F\x98\x80\"\n#END\n";

const Case kCases[] = {
    {"clean file", kOriginal + "; a course\n\n#NewCourse\nCourseID C1\nCourseName \"One\"\nParentCourseID OC1\n"
                               "AudioMode AUTO\nModuleName \"M1\"\nModuleName \"M2\"\n#END\n",
     {}, 0, 0},
    {"UTF-16, little endian", Utf16File(kCourses, false), {}, 0, 0},
    {"UTF-16, big endian", Utf16File(kCourses, true), {}, 0, 0},
    {"line ends and byte-order mark", "\xEF\xBB\xBF" "#NewOriginalCourse\r\nOriginalCourseID OC1\r\n"
                                      "NoOfBlankTopicsStates 0\r\nNoOfBlankActionStates 0\r\n#END\r\nstray\r\n",
     {{6, 'W', "text outside blocks is skipped"}}, 0, 1},
    {"key without a value", kOriginal + "#NewCourse\nCourseID\nParentCourseID OC1\n#END\n",
     {{7, 'E', "\"CourseID\" has no value; the course block of line 6 is not loaded"}}, 1, 1},
    {"tab after a key", kOriginal + "#NewCourse\nCourseID C1\nParentCourseID\tOC1 X\n#END\n",
     {{8, 'E', "a tab separates \"ParentCourseID\" from its value"}}, 1, 1},
    {"quotes missing", kOriginal + "#NewCourse\nCourseID C1\nParentCourseID OC1\nModuleName Intro\n#END\n",
     {{9, 'E', "the value of \"ModuleName\" must begin and end with a double quote: \"Intro\"; the course block of line 6"}},
     1, 1},
    {"setting not allowed", kOriginal + "#NewCourse\nCourseID C1\nParentCourseID OC1\nToolbarDisplay icons\n#END\n",
     {{9, 'E', "\"icons\" is not allowed for \"ToolbarDisplay\"; allowed: \"TEXTICONS\", \"TEXT\", \"ICONS\" "
               "(did you mean \"ICONS\"?)"}},
     1, 1},
    {"file ends inside a block", kOriginal + "#NewCourse\nCourseID C1\nParentCourseID OC1\n; the end\n",
     {{9, 'E', "the file ends before the \"#END\" of the course block of line 6"}}, 1, 1},
    {"abandoned block: its other lines are not warned about",
     kOriginal + "#NewCourse\nCourseID C1\nAudioMode loud\nParentCourseID OC1\nmore text\n#END\n",
     {{8, 'E', "\"loud\" is not allowed for \"AudioMode\""}}, 1, 1},
    {"only the failed blocks are lost",
     kOriginal + "#NewCourse\nCourseID C1\nParentCourseID OC1\n#END\n#NewCourse\nCourseID C2\nCourseName \"x\n#END\n"
                 "#NewCourse\nCourseID C3\nParentCourseID OC1\n#END\n#NewOriginalCourse\nOriginalCourseID\n#END\n",
     {{12, 'E', "course block of line 10"}, {19, 'E', "original course block of line 18"}}, 1, 1},
    {"misspelt keys", kOriginal + "#NewCourse\nCourseID C1\nParentCourseID OC1\nAudioMod ON\nmodulename \"M\"\n"
                                  "Course Name \"x\"\n#END\n",
     {{9, 'E', "unknown key \"AudioMod\" in the course block of line 6 (did you mean \"AudioMode\"?); the line is skipped"},
      {10, 'E', "(did you mean \"ModuleName\"?); the line is skipped, and with it a module"},
      {11, 'W', "line without a key in the course block of line 6 is skipped"}},
     1, 1, {6}},
    {"misspelt module: the later ones are renumbered",
     kOriginal + "#NewCourse\nCourseID C1\nParentCourseID OC1\nModuleName \"A1\"\nModuleNam \"A2\"\n"
                 "ModuleName \"A3\"\n#END\n",
     {{10, 'E', "unknown key \"ModuleNam\" in the course block of line 6 (did you mean \"ModuleName\"?); the line is "
                "skipped, and with it a module: the modules after it are numbered one lower"}},
     1, 1, {6}},
    {"key not followed by a space", kOriginal + "#NewCourse\nCourseID:C1\nCourseID C1\nParentCourseID OC1\n#END\n",
     {{7, 'E', "\"CourseID\" must be followed by a space; the line is skipped"}}, 1, 1},
    {"key of the other block", kOriginal + "#NewCourse\nCourseID C1\nParentCourseID OC1\nOriginalCourseName \"x\"\n#END\n",
     {{9, 'E', "\"OriginalCourseName\" is a key of original course blocks, not of the course block of line 6"}}, 1, 1,
     {6}},
    // Course A is not stored, and course B gets its modules.
    {"missing #END reads the next block into this one",
     kOriginal + "#NewCourse\nCourseID A\nParentCourseID OC1\nModuleName \"A1\"\n"
                 "#NewCourse\nCourseID B\nParentCourseID OC1\nModuleName \"B1\"\n#END\n",
     {{10, 'E', "\"#NewCourse\" inside the course block of line 6, which lacks its \"#END\": the lines after it, up to "
                "the next \"#END\", are read as part of that block"}},
     1, 1, {6}},
    {"missing #END before an original course",
     "#NewOriginalCourse\nOriginalCourseID OC1\nNoOfBlankTopicsStates 1\nNoOfBlankActionStates 1\n"
     "#NewCourse\nCourseID C1\nParentCourseID OC1\n#END\n",
     {{5, 'E', "\"#NewCourse\" inside the original course block of line 1, which lacks its \"#END\""}}, 1, 1, {1}},
    {"#END in other letters", kOriginal + "#NewCourse\nCourseID C1\nParentCourseID OC1\n#end\n"
                                          "#NewCourse\nCourseID C2\nParentCourseID OC1\n#END\n",
     {{9, 'W', "\"#end\" does not end the course block of line 6 (did you mean \"#END\"?)"},
      {10, 'E', "\"#NewCourse\" inside the course block of line 6"}},
     1, 1, {6}},
    {"a misspelt marker inside a block",
     kOriginal + "#NewCourse\nCourseID C1\nParentCourseID OC1\n#newcourse\nCourseID C2\n#END\n",
     {{9, 'E', "\"#newcourse\" (did you mean \"#NewCourse\"?) inside the course block of line 6, which lacks its "
               "\"#END\""}},
     1, 1, {6}},
    {"text outside blocks", "Version 2\n" + kOriginal + "#END\n#NewCours\nCourseID C1\n\nParentCourseID OC1\n#END\n"
                                                        "CourseID C2\n",
     {{1, 'W', "text outside blocks is skipped"},
      {7, 'W', "\"#END\" outside any block is skipped"},
      {8, 'E', "\"#NewCours\" is not a block marker (did you mean \"#NewCourse\"?); skipped through line 12"},
      {13, 'E', "\"CourseID\" outside any block (is a block marker missing?)"}},
     1, 1},
    {"markers in other letters or not alone",
     kOriginal + "#newcourse\nCourseID C1\nParentCourseID OC1\n#END\n#newOriginalCourse\nOriginalCourseID OC2\n#END\n"
                 "#NewCourse ; the second\nCourseID C2\nParentCourseID OC1\n#END\n",
     {{6, 'E', "\"#newcourse\" is not a block marker (did you mean \"#NewCourse\"?); skipped through line 9"},
      {10, 'E', "\"#newOriginalCourse\" is not a block marker (did you mean \"#NewOriginalCourse\"?); skipped through "
                "line 12"},
      {13, 'E', "\"#NewCourse ; the second\" is not a block marker, which stands alone on its line; skipped through "
                "line 16"}},
     1, 1},
    {"parent not defined before the course",
     "#NewCourse\nCourseID C1\nParentCourseID OC1\n#END\n" + kOriginal,
     {{3, 'W', "no original course \"OC1\" is defined before this course; the course block of line 1 loads only if"}},
     0, 1, {}, {1}},
    {"course defined again after its parent was unknown",
     "#NewCourse\nCourseID C1\nParentCourseID OC9\n#END\n" + kOriginal +
         "#NewCourse\nCourseID C1\nCourseName \"x\"\nParentCourseID OC1\n#END\n",
     {{3, 'W', "no original course \"OC9\" is defined before this course; the course block of line 1 loads only if"}},
     0, 1, {}, {1}},
    {"count too large for any database", "#NewOriginalCourse\nOriginalCourseID BIG\nNoOfBlankTopicsStates 2000000000\n"
                                          "NoOfBlankActionStates 0\n#END\n",
     {{1, 'E', "the original course block of line 1 fails to load: AddOriginalCourseRecord : Too many blank topic "
               "states for OriginalCourseID: BIG"}},
     1, 1},
    {"block without its ID or counts", "#NewOriginalCourse\nOriginalCourseName \"x\"\n#END\n",
     {{1, 'E', "the original course block of line 1 has no \"OriginalCourseID\"; the block is not loaded"},
      {1, 'W', "has no \"NoOfBlankTopicsStates\"; a load counts 0"},
      {1, 'W', "has no \"NoOfBlankActionStates\"; a load counts 0"}},
     1, 1},
    {"course without ID and parent", kOriginal + "#NewCourse\nCourseName \"x\"\n#END\n",
     {{6, 'E', "the course block of line 6 has no \"CourseID\"; the block is not loaded"},
      {6, 'E', "the course block of line 6 has no \"ParentCourseID\"; a course is stored only with its original "
               "course, so the block is not loaded"}},
     1, 1},
    {"course without its parent", kOriginal + "#NewCourse\nCourseID C1\nModuleName \"M\"\n#END\n",
     {{6, 'E', "the course block of line 6 has no \"ParentCourseID\""}}, 1, 1},
    {"ID defined twice", kOriginal + "#NewOriginalCourse\nOriginalCourseID OC1\nNoOfBlankTopicsStates 1\n"
                                     "NoOfBlankActionStates 2\n#END\n"
                                     "#NewCourse\nCourseID C1\nParentCourseID OC1\nModuleName \"A\"\n#END\n"
                                     "#NewCourse\nCourseID C1\nParentCourseID OC1\nModuleName \"B\"\nModuleName \"C\"\n#END\n",
     {{9, 'W', "\"OC1\" is defined again with a different \"NoOfBlankActionStates\" (first at line 2); a load keeps the first"},
      {19, 'W', "module 1 of \"C1\" is defined again with a different name (first at line 14)"}},
     0, 1},
    {"ID defined twice alike", kOriginal + kOriginal, {}, 0, 0},
    {"ID defined twice, as Windows-1252 and as UTF-8",
     "#NewOriginalCourse\nOriginalCourseID Caf\xE9\nNoOfBlankTopicsStates 1\nNoOfBlankActionStates 0\n#END\n"
     "#NewOriginalCourse\nOriginalCourseID Caf\xC3\xA9\nNoOfBlankTopicsStates 2\nNoOfBlankActionStates 0\n#END\n",
     {{2, 'W', "the value of \"OriginalCourseID\" is not UTF-8"},
      {8, 'W', "\"Caf\xC3\xA9\" is defined again with a different \"NoOfBlankTopicsStates\" (first at line 2)"}},
     0, 1},
    {"values read otherwise than written",
     "#NewOriginalCourse\nOriginalCourseID OC1\nOriginalCourseName \"Caf\xE9\"\nNoOfBlankTopicsStates 3 topics\n"
     "NoOfBlankActionStates -2\n#END\n",
     {{3, 'W', "the value of \"OriginalCourseName\" is not UTF-8; a load reads it as Windows-1252: \"Caf\xC3\xA9\""},
      {4, 'W', "a load reads \"3 topics\" as 3"}},
     0, 1},
};

// The leading :: is needed, since a plain testing:: means quorvane::testing in this namespace.
// GoogleTest builds a new fixture object for each test, so the tests do not share dir_.
class CheckProgramTest : public ::testing::Test {
 protected:
  std::string FreshDatabase(const std::string& name) {
    const std::string path = dir_.Path(name);
    // Runs the real creation program, so the tests meet the tables that it ships. EXPECT is used
    // because ASSERT cannot return from a function with a result; after a failure the path is
    // still returned, and the later steps fail too.
    const auto created = RunProgram(QUORVANE_CREATEDB_BINARY, {path});
    EXPECT_EQ(created.exit_code, 0) << created.err;
    return path;
  }

  TempDir dir_;
};

// Holds three accounts of one file against each other: the check of the file alone, the dry run on
// an empty database, and a real load. The errors of the dry run must name the blocks that the load
// lost plus those in stored_otherwise; the errors of the plain check plus lost_to_the_database
// must come to the same set. A new case has to fill in those two sets so that both equations hold.
TEST_F(CheckProgramTest, FindingsForSmallFilesAndWhatALoadLoses) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.Write("defs.txt", c.text);
    const auto check = RunProgram(QUORVANE_CHECK_BINARY, {path});
    EXPECT_EQ(check.exit_code, c.exit_code) << check.out << check.err;
    EXPECT_EQ(check.err, "");
    const auto findings = FindingsOf(check.out, path);
    ExpectFindings(findings, c.findings);
    // --strict changes the verdict, not the report.
    const auto strict = RunProgram(QUORVANE_CHECK_BINARY, {"--strict", path});
    EXPECT_EQ(strict.exit_code, c.strict_exit_code) << strict.out << strict.err;
    // The whole output is compared, summary included, so strictness shows nowhere but in the exit
    // status.
    EXPECT_EQ(strict.out, check.out);

    // A dry run on an empty database names every block a load loses, and
    // changes nothing.
    const std::string database = FreshDatabase("dry.db");
    // Taken before the dry run and compared straight after it. The comparison cannot move below
    // the load, which does write to this database.
    const std::string before = FileBytes(database);
    const auto dry = RunProgram(QUORVANE_CHECK_BINARY, {"--database", database, path});
    EXPECT_EQ(FileBytes(database), before);
    // The load comes after the dry run and uses the same database. Because the dry run left it
    // unchanged, both start from empty tables and their results can be compared.
    const auto load = RunProgram(QUORVANE_BINARY, {path, database});
    const auto lost = BlocksTheProgramLost(c.text, load.ErrLines());
    std::set<std::size_t> named = lost;
    // These blocks are stored, so the load reports no failure for them, yet the checker must name
    // them. For "misspelt keys" the load loses nothing, lost is empty, and named becomes {6}.
    named.insert(c.stored_otherwise.begin(), c.stored_otherwise.end());
    EXPECT_EQ(BlocksNamedByErrors(FindingsOf(dry.out, path)), named) << dry.out << load.err;
    EXPECT_EQ(dry.exit_code, c.exit_code == 1 || !lost.empty() ? 1 : 0);

    // Without a database, the errors name what the file alone loses, and
    // the blocks that a load stores otherwise than the file means them.
    std::set<std::size_t> expected = BlocksNamedByErrors(findings);
    // Adds what the file alone cannot prove. For "parent not defined before the course" the plain
    // check has just a warning, so expected starts empty and becomes {1}, the block that the load
    // loses.
    expected.insert(c.lost_to_the_database.begin(), c.lost_to_the_database.end());
    EXPECT_EQ(named, expected) << load.err;
    // The next case makes dry.db again under the same name. Rows left over from this one would
    // count as there already and change both the dry run and the load.
    std::filesystem::remove(database);
  }
}

TEST_F(CheckProgramTest, SummaryLinesCountBlocksAndFindings) {
  const std::string example = std::string(QUORVANE_SOURCE_DIR) + "/examples/courses.txt";
  const auto clean = RunProgram(QUORVANE_CHECK_BINARY, {example});
  EXPECT_EQ(clean.exit_code, 0);
  // The output is compared whole, so the example must stay free of findings, and a change to its
  // blocks or modules changes these counts.
  EXPECT_EQ(clean.out, example + ": 1 original course, 2 courses, 8 modules; 0 errors, 0 warnings\n");

  const std::string path = dir_.Write("defs.txt", kOriginal + "x\n#NewCourse\nCourseID\n#END\n");
  const auto found = RunProgram(QUORVANE_CHECK_BINARY, {path});
  // The summary follows the findings of its file, so with one file it is the last line.
  EXPECT_EQ(SplitLines(found.out).back(), path + ": 1 original course, 0 courses, 0 modules; 1 error, 1 warning");
}

TEST_F(CheckProgramTest, DryRunComparesWithTheDatabaseAndChangesNothing) {
  const std::string database = FreshDatabase("courses.db");
  // The stored values are chosen to clash. The count of blank topics states is stored as a text
  // with one character per state, so '000' is 3 against the 5 in the file. The NULL beside it
  // meets a 0 in the file and gives no finding.
  ExecSql(database,
          "INSERT INTO [OriginalCourse] VALUES ('OC0', 'Stored', '000', NULL);"
          "INSERT INTO [Course] ([CourseID], [Name], [OriginalCourseID], [RecommendedAudioMode]) "
          "VALUES ('C1', 'Stored course', 'OC0', 'OFF');"
          "INSERT INTO [ModuleNames] VALUES ('C1', 2, 'Stored module');");
  // Taken after the rows are put in, so that just the dry run lies between this and the comparison
  // at the end.
  const std::string before = FileBytes(database);
  const std::string path = dir_.Write("defs.txt",
                                      "#NewOriginalCourse\nOriginalCourseID OC0\nOriginalCourseName \"Given\"\n"
                                      "NoOfBlankTopicsStates 5\nNoOfBlankActionStates 0\n#END\n"           // 1-6
                                      "#NewCourse\nCourseID C1\nParentCourseID OC0\nAudioMode ON\n"         // 7-10
                                      "ModuleName \"One\"\nModuleName \"Two\"\n#END\n"                      // 11-13
                                      "#NewCourse\nCourseID C2\nParentCourseID MISSING\n#END\n");           // 14-17
  const auto dry = RunProgram(QUORVANE_CHECK_BINARY, {"--database", database, path});
  EXPECT_EQ(dry.exit_code, 1) << dry.err;
  ExpectFindings(FindingsOf(dry.out, path),
                 {{3, 'W', "\"OC0\" is in the database already with \"OriginalCourseName\" \"Stored\"; a load keeps it, not \"Given\""},
                  {4, 'W', "with \"NoOfBlankTopicsStates\" 3; a load keeps it, not 5"},
                  {10, 'W', "\"C1\" is in the database already with \"AudioMode\" \"OFF\"; a load keeps it, not \"ON\""},
                  {12, 'W', "module 2 of \"C1\" is in the database already named \"Stored module\"; a load keeps it, not \"Two\""},
                  {14, 'E', "the course block of line 14 fails to load: AddSubCourseRecord : The OriginalCourseID does not exist: MISSING"},
                  {14, 'E', "the course block of line 14 fails to load: AddModuleNameRecord : The CourseID does not exist: C2"}});
  // OC0 and C1 are there already, and so is module 2 of C1; module 1 is the single row to add. C2
  // fails and is counted under neither heading.
  EXPECT_NE(dry.out.find(path + ": [OriginalCourse] 0 to add, 1 there already; [Course] 0 to add, 1 there already; "
                                "[ModuleNames] 1 to add, 1 there already\n"),
            std::string::npos)
      << dry.out;
  EXPECT_EQ(FileBytes(database), before);

  // The parent is in the database: only the file alone makes it doubtful.
  const std::string course = dir_.Write("course.txt", "#NewCourse\nCourseID C3\nParentCourseID OC0\n#END\n");
  EXPECT_EQ(RunProgram(QUORVANE_CHECK_BINARY, {course}).exit_code, 0);
  // Together with the exit status of 0 above, this makes the one finding a warning: alone, the
  // file cannot show whether OC0 exists.
  EXPECT_EQ(FindingsOf(RunProgram(QUORVANE_CHECK_BINARY, {course}).out, course).size(), 1u);
  const auto with_database = RunProgram(QUORVANE_CHECK_BINARY, {"--database", database, course});
  EXPECT_EQ(with_database.exit_code, 0);
  // The database holds OC0, so the warning about the parent goes away altogether.
  EXPECT_TRUE(FindingsOf(with_database.out, course).empty()) << with_database.out;
}

TEST_F(CheckProgramTest, FilesAreCheckedAsOneLoadInTheirOrder) {
  const std::string first = dir_.Write("first.txt", kOriginal);
  const std::string second = dir_.Write("second.txt",
                                        "#NewCourse\nCourseID C1\nParentCourseID OC1\n#END\n"
                                        "#NewOriginalCourse\nOriginalCourseID OC1\nNoOfBlankTopicsStates 2\n"
                                        "NoOfBlankActionStates 1\n#END\n");
  // The order of the arguments matters: the course at the top of the second file finds its parent
  // OC1 in the first, and so gets no warning about it.
  const auto check = RunProgram(QUORVANE_CHECK_BINARY, {first, second});
  EXPECT_EQ(check.exit_code, 0);
  EXPECT_TRUE(FindingsOf(check.out, first).empty());
  ExpectFindings(FindingsOf(check.out, second), {{7, 'W', "different \"NoOfBlankTopicsStates\" (first at " + first + ":2)"}});
}

TEST_F(CheckProgramTest, ArgumentsAndFilesThatCannotBeRead) {
  const auto help = RunProgram(QUORVANE_CHECK_BINARY, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // rfind with position 0 looks for the text at the start and nowhere else, so this is a test for
  // a prefix; what follows the usage line is left open.
  EXPECT_EQ(help.out.rfind("Usage: quorvane-check [--strict] [--database DATABASE] FILE...\n", 0), 0u);
  const auto version = RunProgram(QUORVANE_CHECK_BINARY, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, VersionText("quorvane-check"));

  const std::string good = dir_.Write("good.txt", kOriginal);
  // In {"--database", good} the file is taken as the name of the database, which leaves no FILE to
  // check. Every list here must end with status 2 and nothing on standard output, so that a script
  // cannot take the result for a report.
  const std::vector<std::vector<std::string>> wrong = {
      {}, {"--bogus", good}, {"--database"}, {"--database", good}, {"--database=", good},
      {"--database", "a.db", "--database", "b.db", good},
  };
  for (const auto& arguments : wrong) {
    const auto result = RunProgram(QUORVANE_CHECK_BINARY, arguments);
    EXPECT_EQ(result.exit_code, 2) << ::testing::PrintToString(arguments);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("quorvane-check: "), std::string::npos);
  }

  // Files that cannot be read are named; the others are still checked.
  const std::string missing = dir_.Path("missing.txt");
  // dir_.Path("") is the directory itself, which exists but cannot be read as a file. The "--"
  // between the files ends the options and is not taken for a file.
  const auto partly = RunProgram(QUORVANE_CHECK_BINARY, {missing, dir_.Path(""), "--", good});
  // One unreadable file is enough for status 2, even though the good file has no findings; its
  // summary must still be the whole of standard output.
  EXPECT_EQ(partly.exit_code, 2);
  EXPECT_NE(partly.err.find("cannot read " + missing + ": No such file or directory"), std::string::npos) << partly.err;
  EXPECT_NE(partly.err.find("it is a directory"), std::string::npos) << partly.err;
  EXPECT_EQ(partly.out, good + ": 1 original course, 0 courses, 0 modules; 0 errors, 0 warnings\n");
}

TEST_F(CheckProgramTest, DatabaseThatCannotBeUsedStopsBeforeAnyFile) {
  const std::string good = dir_.Write("good.txt", kOriginal);
  const std::string not_a_course_database = dir_.Path("other.db");
  ExecSql(not_a_course_database, "CREATE TABLE [OriginalCourse] ([OriginalCourseID] TEXT);");
  const std::string empty = dir_.Write("empty.db", "");
  // Four ways to be unusable: no file, a database that lacks tables and columns, a text file, and
  // a file of no bytes. By itself SQLite would create the first and accept the last as a database
  // without tables, so both need a check of their own afterwards.
  for (const std::string& database : {dir_.Path("missing.db"), not_a_course_database, good, empty}) {
    const auto result = RunProgram(QUORVANE_CHECK_BINARY, {"--database", database, good});
    EXPECT_EQ(result.exit_code, 2) << database;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("quorvane-check: ", 0), 0u) << result.err;
  }
  // The failed run must not have left a new file behind, nor written a header into the empty one.
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("missing.db")));
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);
}

// A text of a database error says which database and table; a directory
// or a file too short for a database says what it is.
TEST_F(CheckProgramTest, DatabaseTextsNameTheDatabaseAndTable) {
  const std::string good = dir_.Write("good.txt", kOriginal);
  const std::string column_missing = dir_.Path("other.db");
  ExecSql(column_missing, "CREATE TABLE [OriginalCourse] ([OriginalCourseID] TEXT);");
  // The first case lacks every column but the ID, and the text names the first one missed, Name.
  // The file of 4096 letters is long enough for a database but has the wrong content; the one of a
  // single byte is refused for its length.
  const std::pair<std::string, std::string> cases[] = {
      {column_missing, column_missing + ": table [OriginalCourse]: no such column: Name"},
      {dir_.Write("junk.db", std::string(4096, 'j')),
       "Cannot open course database " + dir_.Path("junk.db") + ": file is not a database"},
      {dir_.Path(""), "Cannot open course database " + dir_.Path("") + ": it is a directory, not a database file"},
      {dir_.Write("one.mdb", "x"), "Cannot open course database " + dir_.Path("one.mdb") +
                                       ": the file is 1 byte long, too short for a course database (SQLite or "
                                       "Microsoft Access)"},
  };
  for (const auto& [database, text] : cases) {
    const auto result = RunProgram(QUORVANE_CHECK_BINARY, {"--database", database, good});
    EXPECT_EQ(result.exit_code, 2) << database;
    // Standard error is compared whole, so a second message or a changed prefix fails the test as
    // well.
    EXPECT_EQ(result.err, "quorvane-check: " + text + "\n");
  }
}

// Whether a block without its ID fails is the writers' verdict on the
// database, not the check's guess: the shipped schema refuses it, so it is
// an error with or without a database; a database whose ID column takes
// NULL stores it, and a dry run there only warns.
TEST_F(CheckProgramTest, BlockWithoutItsIdIsAnErrorWhereTheWritersFailIt) {
  const std::string path =
      dir_.Write("defs.txt", "#NewOriginalCourse\nOriginalCourseName \"x\"\nNoOfBlankTopicsStates 0\n"
                             "NoOfBlankActionStates 0\n#END\n");
  // The part that both outcomes share. The refusing runs add "; the block is not loaded"; the lax
  // one is expected with these words alone, as a warning.
  const std::string has_no_id = "the original course block of line 1 has no \"OriginalCourseID\"";
  // The same file without a database and on the shipped tables; both runs must reach the same
  // verdict.
  const std::vector<std::string> refusing[] = {{path}, {"--database", FreshDatabase("courses.db"), path}};
  for (const auto& arguments : refusing) {
    const auto check = RunProgram(QUORVANE_CHECK_BINARY, arguments);
    EXPECT_EQ(check.exit_code, 1);
    ExpectFindings(FindingsOf(check.out, path), {{1, 'E', has_no_id + "; the block is not loaded"}});
  }
  const std::string lax = dir_.Path("lax.db");
  // No column here has a key or NOT NULL, so a row with a NULL ID is accepted.
  testing::CreateCourseDatabase(
      lax,
      "CREATE TABLE [OriginalCourse] ([OriginalCourseID] TEXT, [Name] TEXT, [BlankTopicStates] TEXT,"
      " [BlankActionStates] TEXT);"
      "CREATE TABLE [Course] ([CourseID] TEXT, [Name] TEXT, [OriginalCourseID] TEXT, [RecommendedAssistantStatus] TEXT,"
      " [RecommendedAudioMode] TEXT, [RecommendedFeedbackLevel] TEXT, [RecommendedPrePostStatus] TEXT,"
      " [RecommendedQuizStatus] TEXT, [RecommendedToolbarDisplay] TEXT);"
      "CREATE TABLE [ModuleNames] ([CourseID] TEXT, [ModuleNumber] INTEGER, [Name] TEXT);");
  const auto dry = RunProgram(QUORVANE_CHECK_BINARY, {"--database", lax, path});
  EXPECT_EQ(dry.exit_code, 0) << dry.out << dry.err;
  ExpectFindings(FindingsOf(dry.out, path), {{1, 'W', has_no_id}});
  const auto load = RunProgram(QUORVANE_BINARY, {path, lax});
  // A failed block would add a text ending in "returned FALSE."; this single text means that the
  // block was stored.
  EXPECT_EQ(load.ErrLines(), Lines{"Found Original Course definition."});
  // Also shows that the dry run above stored nothing: this table has no key, so a row from it
  // would stand beside the loaded one and make 2.
  EXPECT_EQ(QueryRows(lax, "SELECT count(*) FROM [OriginalCourse]"), Lines{"1"});
}

// Arguments given the wrong way round: a course database where a
// definition file belongs is named as such at once, and the other files
// are still checked.
TEST_F(CheckProgramTest, CourseDatabaseGivenAsAFileIsNamed) {
  const std::string good = dir_.Write("good.txt", kOriginal);
  // One database is made by the creation program and the other is a Jet file kept with the tests,
  // so both kinds are told apart by name in the text.
  const std::pair<std::string, std::string> cases[] = {
      {FreshDatabase("courses.db"), "an SQLite database"},
      {std::string(QUORVANE_SOURCE_DIR) + "/tests/data/jet/course-V2000.mdb", "a Microsoft Access (Jet) database"},
  };
  for (const auto& [database, kind] : cases) {
    const auto result = RunProgram(QUORVANE_CHECK_BINARY, {database, good});
    // The misplaced database makes the status 2, yet the summary of the good file is expected
    // below, so the run went on after it.
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.err, "quorvane-check: " + database + " is " + kind +
                              ", not a definition file (a database to try the load on is given with --database)\n");
    EXPECT_EQ(result.out, good + ": 1 original course, 0 courses, 0 modules; 0 errors, 0 warnings\n");
  }
}

// A reader that stops early (`| head`) ends the check at once, without a
// word and with status 3, in either mode: it is never killed by SIGPIPE.
TEST_F(CheckProgramTest, OutputClosedEarlyEndsTheCheckQuietly) {
  // Far more findings than a pipe and the program's own buffer hold.
  std::string text;
  // Each block lacks its two counts and so gives two warnings, 40,000 in all. A shorter text might
  // fit into the buffers, and the check could then end normally before it noticed that nobody
  // reads.
  for (int i = 0; i < 20000; ++i) text += "#NewOriginalCourse\nOriginalCourseID O" + std::to_string(i) + "\n#END\n";
  const std::string path = dir_.Write("defs.txt", text);
  const std::string database = FreshDatabase("courses.db");
  const std::string before = FileBytes(database);
  testing::RunOptions head;
  head.output_read_only = 20;
  const std::vector<std::string> runs[] = {{path}, {"--strict", path}, {"--database", database, path}};
  for (const auto& arguments : runs) {
    const auto result = RunProgram(QUORVANE_CHECK_BINARY, arguments, head);
    // A signal and an exit status are different ends of a process: the check has to notice the
    // failed write and leave by itself with status 3.
    EXPECT_EQ(result.signal, 0) << "not ended by SIGPIPE";
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.err, "");
    // Just 20 bytes were read, so the expected beginning is cut to the same length.
    EXPECT_EQ(result.out, (path + ":1: warning: the original").substr(0, 20));
  }
  EXPECT_EQ(FileBytes(database), before);
}

// The check's memory does not grow with the file: the rows a load would
// add, and where each was first met, go to scratch databases on disk, and
// findings go out as they are found.
TEST_F(CheckProgramTest, MemoryStaysTheSameWhateverTheNumberOfRows) {
  // Returns the peak memory of one check, in kilobytes, for a file with the given number of
  // courses of ten modules each. The counts in the summary prove that the whole file was read,
  // since a check that stopped early would also use little memory.
  const auto peak_kb = [this](int pairs) {
    const std::string path = dir_.Write("defs.txt", testing::CoursePairs(1, pairs, 10));
    const auto result = RunProgram(QUORVANE_CHECK_BINARY, {path});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find(std::to_string(pairs) + " courses, " + std::to_string(pairs * 10) + " modules"),
              std::string::npos);
    return result.peak_memory_kb;
  };
  const long small = peak_kb(10000);
  const long four_times = peak_kb(40000);
  // The larger file has 30,000 more courses and 300,000 more modules. The 8 MB allowed come to
  // about 25 bytes for each of these, too little to keep their names and places in memory, but
  // room enough for the ordinary variation between two runs.
  EXPECT_LT(four_times - small, 8 * 1024) << small << " KB for 10,000 courses, " << four_times << " KB for 40,000";
}

// A writer that crashed mid-transaction left a hot journal: the check and
// the export say so and leave both files as they are, where SQLite's first
// read would have rolled the journal back.
TEST_F(CheckProgramTest, CrashedWritersJournalIsNamedAndLeftAsItIs) {
  const std::string original = FreshDatabase("writing.db");
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(original.c_str(), &writer), SQLITE_OK);
  // A cache too small for the transaction: its pages reach the file
  // before the commit, and the journal keeps what they were.
  ASSERT_EQ(sqlite3_exec(writer,
                         "PRAGMA cache_size = 1; BEGIN;"
                         " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                         " INSERT INTO [OriginalCourse] ([OriginalCourseID], [Name]) SELECT 'O' || i, printf('%0500d', i)"
                         " FROM n;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Both files are copied while the transaction is still open, which is the state a crash would
  // leave. The copy of the journal needs the name of the copied database plus "-journal", because
  // SQLite finds a journal by that name.
  const std::string crashed = dir_.Path("crashed.db");
  std::filesystem::copy_file(original, crashed);
  std::filesystem::copy_file(original + "-journal", crashed + "-journal");
  // Comes after the copies, since it undoes the transaction and does away with the journal of the
  // original. The copies are not touched by it.
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  const auto bytes = [](const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  const std::string database_before = bytes(crashed);
  const std::string journal_before = bytes(crashed + "-journal");
  // Guards the setup: with an empty journal there would be nothing to roll back, and the
  // comparisons at the end would hold without proving anything.
  ASSERT_GT(journal_before.size(), 512u);
  // Both programs must give this text word for word; just the name in front of it differs.
  const std::string text = "Cannot open course database " + crashed +
                           ": a program that was writing it ended in the middle of a transaction and left its "
                           "journal (" + crashed + "-journal); reading the database now would roll that transaction "
                           "back and so change the file. Open it once with quorvane or sqlite3 to roll it back, "
                           "then try again.";
  const auto check = RunProgram(QUORVANE_CHECK_BINARY, {"--database", crashed, dir_.Write("good.txt", kOriginal)});
  EXPECT_EQ(check.exit_code, 2);
  EXPECT_EQ(check.err, "quorvane-check: " + text + "\n");
  const auto exported = RunProgram(QUORVANE_EXPORT_BINARY, {crashed});
  EXPECT_EQ(exported.exit_code, 2);
  EXPECT_EQ(exported.err, "quorvane-export: " + text + "\n");
  // Compared after both programs have run, so neither the check nor the export may have rolled the
  // journal back or removed it.
  EXPECT_EQ(bytes(crashed), database_before);
  EXPECT_EQ(bytes(crashed + "-journal"), journal_before);
}

TEST_F(CheckProgramTest, PathsWithLineBreaksStayOnOneLine) {
  // The name holds a real line feed, which a file name on a POSIX system may contain. Written out
  // as it is, it would break the summary into two lines.
  const std::string good = dir_.Write("a\nb.txt", kOriginal);
  const std::string missing = dir_.Path("missing\r\nfile.txt");
  const auto result = RunProgram(QUORVANE_CHECK_BINARY, {good, missing});
  EXPECT_EQ(result.exit_code, 2);
  // Here Path() just builds the expected text: "a\\nb.txt" is a backslash and an n, not the name
  // of a file on disk.
  EXPECT_EQ(result.out, dir_.Path("a\\nb.txt") + ": 1 original course, 0 courses, 0 modules; 0 errors, 0 warnings\n");
  EXPECT_EQ(result.err, "quorvane-check: cannot read " + dir_.Path("missing\\r\\nfile.txt") + ": No such file or directory\n");
}

}  // namespace
}  // namespace quorvane
