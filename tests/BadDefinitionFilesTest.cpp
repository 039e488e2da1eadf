// Definition files that no tool should write, through the built program:
// each run ends normally, says what went wrong, stores the blocks after the
// bad part, and stays well under a gigabyte of memory.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>

#include "definition/LineReader.h"
#include "support/RunProgram.h"
#include "support/SqliteFixture.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::QueryRows;
using testing::RunProgram;
using testing::TempDir;
using Lines = std::vector<std::string>;

// In kilobytes, the unit of peak_memory_kb: 1024 * 1024 of them make one gigabyte.
constexpr long kMemoryCeilingKb = 1024 * 1024;
// Longer than the read buffer, so that the line is gathered across reads.
// Lines of many megabytes are in HugeDefinitionLinesTest, which takes long.
constexpr std::size_t kLongLine = 3 * LineReader::kBufferSize + 1;
// The leading newline ends whatever line the bad part left open. Without it, a bad part such as a
// long run of 'x' would swallow the marker line, and the block AFTER would not be found.
constexpr char kBlockAfter[] = "\n#NewOriginalCourse\nOriginalCourseID AFTER\n#END\n";

// `more` holds whole lines, each with its own newline, because #END is appended straight after it.
std::string Original(const std::string& id, const std::string& more = "") {
  return "#NewOriginalCourse\nOriginalCourseID " + id + "\n" + more + "#END\n";
}

std::string RandomBytes(std::size_t size) {
  // The fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 random(20240601);
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    // A byte 26 ends a definition file, and nothing after it is read.
    do byte = static_cast<char>(random() & 0xFF); while (byte == 26);
  }
  return bytes;
}

// The parent MO comes first, so the course has an original course to refer to. With 40000 names,
// the course itself is kept along with modules 1 to 32767, and the name after those is refused.
std::string ManyModules(int count) {
  std::string text = Original("MO") + "#NewCourse\nCourseID MC\nParentCourseID MO\n";
  for (int i = 1; i <= count; ++i) text += "ModuleName \"Module " + std::to_string(i) + "\"\n";
  return text + "#END\n";
}

// One row of the table below. `bad_part` is a function, so that a large text is built when its
// case runs and not for all cases at once. `texts` leaves out the line that the block AFTER adds,
// which the test appends itself.
struct BadFile {
  const char* name;
  std::function<std::string()> bad_part;  // the block AFTER follows it
  Lines texts;                            // what the bad part makes the program write
  const char* query;                      // what the bad part leaves in the database
  Lines rows;
};

// Leaves out AFTER, which every case stores, so that an empty `rows` means the bad part stored no
// original course.
const char* const kOriginalIds = "SELECT [OriginalCourseID] FROM [OriginalCourse] WHERE [OriginalCourseID] <> 'AFTER'";
const Lines kFound{"Found Original Course definition."};
// The texts for a block that is found, refused for one count and so not stored. `what` is the
// count that went too far: with 600000000 topic and 600000000 action states the topic count passes
// and the action count is named.
const Lines kCountRefused(const std::string& what, const std::string& id) {
  return {"Found Original Course definition.",
          "AddOriginalCourseRecord : Too many blank " + what + " states for OriginalCourseID: " + id,
          "ProcessOriginalCourseDefinition returned FALSE."};
}

class BadDefinitionFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own new database. A failed ASSERT here keeps the test body from running
    // against a database that was not made.
    const auto created = RunProgram(QUORVANE_CREATEDB_BINARY, {database_});
    ASSERT_EQ(created.exit_code, 0) << created.err;
  }

  // Must stay declared before database_, whose initializer calls it: members are initialized in
  // the order of declaration.
  TempDir dir_;
  std::string database_ = dir_.Path("courses.db");
};

TEST_F(BadDefinitionFilesTest, BadPartIsReportedAndTheBlocksAfterItLoad) {
  const BadFile cases[] = {
      {"random binary data", [] { return RandomBytes(1 << 20); }, {}, kOriginalIds, {}},
      {"NUL bytes inside lines",
       [] {
         return std::string("#NewCourse\0\n", 12) + "#NewOriginalCourse\nOriginalCourseID A" + std::string(1, '\0') +
                "B\nOriginalCourseName \"x" + std::string(1, '\0') + "y\"\n#END\n";
       },
       // Stored up to the NUL, as a C string holds a value.
       kFound, "SELECT [OriginalCourseID], [Name] FROM [OriginalCourse] WHERE [OriginalCourseID] <> 'AFTER'",
       {"A|x"}},
      {"carriage returns only", [] { return std::string(100000, '\r'); }, {}, kOriginalIds, {}},
      // A carriage return alone ends no line: such a file is one long line.
      {"carriage returns as line ends", [] { return "#NewOriginalCourse\rOriginalCourseID MAC\r#END\r"; }, {},
       kOriginalIds, {}},
      {"a line longer than the read buffer outside blocks", [] { return std::string(kLongLine, 'x'); }, {},
       kOriginalIds, {}},
      {"a line longer than the read buffer as a name",
       [] { return Original("LONG", "OriginalCourseName \"" + std::string(kLongLine, 'n') + "\"\n"); }, kFound,
       "SELECT [OriginalCourseID], length([Name]) FROM [OriginalCourse] WHERE [OriginalCourseID] <> 'AFTER'",
       {"LONG|" + std::to_string(kLongLine)}},
      {"a count of 2147483647", [] { return Original("BIG", "NoOfBlankTopicsStates 2147483647\n"); },
       kCountRefused("topic", "BIG"), kOriginalIds, {}},
      {"a count beyond the database's longest text",
       [] { return Original("LIMIT", "NoOfBlankActionStates 1000000001\n"); }, kCountRefused("action", "LIMIT"),
       kOriginalIds, {}},
      {"two counts that fit alone but not together",
       [] { return Original("PAIR", "NoOfBlankTopicsStates 600000000\nNoOfBlankActionStates 600000000\n"); },
       kCountRefused("action", "PAIR"), kOriginalIds, {}},
      {"40,000 module names in one course", [] { return ManyModules(40000); },
       {"Found Original Course definition.", "Found Course definition.",
        "AddModuleNameRecord : Too many modules for CourseID: MC", "ProcessCourseDefinition returned FALSE."},
       "SELECT [CourseID], count(*), min([ModuleNumber]), max([ModuleNumber]) FROM [ModuleNames]",
       {"MC|32767|1|32767"}},
  };
  for (const auto& [name, bad_part, texts, query, rows] : cases) {
    SCOPED_TRACE(name);
    testing::ExecSql(database_, "DELETE FROM [ModuleNames]; DELETE FROM [Course]; DELETE FROM [OriginalCourse];");
    const auto result = RunProgram(QUORVANE_BINARY, {dir_.Write("defs.txt", bad_part() + kBlockAfter), database_});
    EXPECT_EQ(result.exit_code, 0);
    Lines expected = texts;
    expected.push_back("Found Original Course definition.");
    const Lines written = result.ErrLines();
    if (written.size() < 10) {
      EXPECT_EQ(written, expected);
    } else {
      EXPECT_EQ(written.size(), expected.size()) << "first line: " << written[0].substr(0, 200);
    }
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(QueryRows(database_, query), rows);
    EXPECT_EQ(QueryRows(database_, "SELECT count(*) FROM [OriginalCourse] WHERE [OriginalCourseID] = 'AFTER'"),
              Lines{"1"});
    EXPECT_LT(result.peak_memory_kb, kMemoryCeilingKb);
    EXPECT_EQ(testing::IntegrityCheck(database_), "ok");
  }
}

// The single report and the single row show that the block behind the byte is neither reported nor
// stored, although it is well formed.
TEST_F(BadDefinitionFilesTest, AByte26EndsTheFile) {
  const auto result =
      RunProgram(QUORVANE_BINARY, {dir_.Write("defs.txt", Original("BEFORE") + "\x1a" + kBlockAfter), database_});
  EXPECT_EQ(result.ErrLines(), kFound);
  EXPECT_EQ(QueryRows(database_, "SELECT [OriginalCourseID] FROM [OriginalCourse]"), Lines{"BEFORE"});
}

TEST_F(BadDefinitionFilesTest, PathThatCannotBeOpenedGivesTheNotice) {
  namespace fs = std::filesystem;
  const std::string unreadable = dir_.Write("unreadable.txt", Original("SECRET"));
  // Takes away the owner's read permission too, so an ordinary user who owns the file still cannot
  // open it.
  fs::permissions(unreadable, fs::perms::none);
  fs::create_directory(dir_.Path("subdirectory"));
  // Root reads every file: the program then runs as an ordinary user, from a
  // copy that this user may run wherever the build lies.
  std::string program = QUORVANE_BINARY;
  testing::RunOptions as_user;
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    as_user.user = {nobody->pw_uid, nobody->pw_gid};
    program = dir_.Path("quorvane");
    fs::copy_file(QUORVANE_BINARY, program);
    fs::permissions(program, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // Execute permission on the directory lets the other user reach the files in it by name.
    // Without it that user could not start the copied program, and the file's own permissions
    // would not be what is tested.
    fs::permissions(dir_.Path(""), fs::perms::owner_all | fs::perms::others_exec);
  }
  const std::pair<std::string, testing::RunOptions> cases[] = {
      {dir_.Path(""), {}},
      {dir_.Path("subdirectory"), {}},
      {unreadable, as_user},
      {unreadable + "/below-a-file", {}},
  };
  for (const auto& [path, options] : cases) {
    // Just the case with another user runs the copy. When the tests do not run as root, `user`
    // stays unset and the built program is used throughout.
    const auto result = RunProgram(options.user ? program : QUORVANE_BINARY, {path, database_}, options);
    // A definition file that cannot be opened still ends the program with exit code 0; the failure
    // shows in the error lines alone.
    EXPECT_EQ(result.exit_code, 0) << path;
    EXPECT_EQ(result.ErrLines(), (Lines{"Quorvane: Cannot open file:" + path, "InitInstance - Failed to process file."}));
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(QueryRows(database_, "SELECT count(*) FROM [OriginalCourse]"), Lines{"0"});
}

}  // namespace
}  // namespace quorvane
