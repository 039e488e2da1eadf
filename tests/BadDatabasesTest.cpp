// Course databases that cannot take the rows, through the built program:
// every block that needs them fails with a text, the run ends normally, and
// the database is left as it was or, after a full disk, sound and without a
// row lost silently.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <algorithm>
#include <set>

#include "database/jet/AccessFile.h"
#include "support/LoadFiles.h"
#include "support/RunProgram.h"
#include "support/SqliteFixture.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::CourseRows;
using testing::IntegrityCheck;
using testing::RunProgram;
using testing::TempDir;
using Lines = std::vector<std::string>;


// Every file below `folder` with its bytes and the time it was last written.
std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> Contents(const std::string& folder) {
  std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> contents;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::ifstream file(entry.path(), std::ios::binary);
    // Folders are kept with empty bytes, so anything added, removed or rewritten below the folder
    // changes the map. The time also catches a file that was written again with the same bytes.
    contents[entry.path().string()] = {
        entry.is_regular_file() ? std::string(std::istreambuf_iterator<char>(file), {}) : "", entry.last_write_time()};
  }
  return contents;
}

// One case of the table: `make` prepares that case's own folder and returns a path, and `text`
// turns this same path into the long text expected for it. The loop below unpacks the members by
// position, so their order here and there must agree.
struct UnusableDatabase {
  const char* name;
  std::function<std::string(const TempDir&)> make;  // returns the path handed to the program
  // The one text that says why no block can be stored, and what to do.
  std::function<std::string(const std::string&)> text;
  // What the short text of each later block says of the database.
  const char* again;
};

// Begins with a space because it is appended straight after the full stop of the sentence before
// it, as is the advice below.
constexpr const char* kNoBlock = " No block is stored until it can be opened.";
constexpr const char* kGiveACourseDatabase = " Give the path of a course database; quorvane-createdb makes a new one.";

// Each case loads the same six blocks, three pairs of an original course and a course. The first
// block draws the long text and the five others the short one. The exit code stays 0, so only the
// texts tell the user that nothing was stored.
TEST(BadDatabasesTest, UnusableDatabaseIsExplainedOnceAndEveryBlockFailsAndItIsLeftAsItWas) {
  // The Windows programs open an Access file through ODBC, and Wine has no
  // Access driver.
  const auto access = [](AccessFormat format) {
    // The format is captured by value, since the returned function is called from the table long
    // after this call has ended.
    return [format](const std::string& path) {
      if (testing::WindowsProgramsUnderTest()) return AccessDriverMissingText(path, format) + "." + kNoBlock;
      // This text does not depend on the format: a Jet file and an Access 2007 file get the same
      // words.
      return path + " is a Microsoft Access (Jet) database; Jet databases are read-only here. quorvane-export "
                    "writes its rows out as a definition file, to load into an SQLite or PostgreSQL course "
                    "database." + kNoBlock;
    };
  };
  // The reason must end with its own full stop and the advice must begin with a space, for the
  // parts are joined as they are.
  const auto cannot_open = [](std::string reason, std::string advice) {
    return [reason, advice](const std::string& path) {
      return "Cannot open course database " + path + ": " + reason + advice + kNoBlock;
    };
  };
  const auto line_break = [](const std::string& path) {  // shown on one line
    // Cuts off the last six characters, which are c.db, the line break and x, and puts the name
    // back with the break written as a backslash and an n.
    const std::string shown = path.substr(0, path.size() - 6) + "c.db\\nx";
    return "Cannot open course database " + shown + ": unable to open database file. The file does not exist: "
           "quorvane-createdb " + shown + " makes a new course database there, or give the path of one." + kNoBlock;
  };
  // All cases but the last fail when the database is opened. The last one opens and lacks only the
  // tables, so its texts speak of the table and kNoBlock is not part of them.
  const UnusableDatabase cases[] = {
      {"the path names a directory",
       [](const TempDir& d) {
         std::filesystem::create_directory(d.Path("courses.db"));
         return d.Path("courses.db");
       },
       cannot_open("it is a directory, not a database file.", kGiveACourseDatabase), "cannot be opened"},
      {"a line break in the path", [](const TempDir& d) { return d.Path("c.db\nx"); }, line_break,
       "cannot be opened"},
      {"a folder that is not there", [](const TempDir& d) { return d.Path("nowhere/courses.db"); },
       [](const std::string& path) {
         // Without the eleven characters of /courses.db the path is that of the folder that does
         // not exist.
         return "Cannot open course database " + path + ": unable to open database file. Its folder " +
                path.substr(0, path.size() - 11) + " does not exist: give the right path." + kNoBlock;
       },
       "cannot be opened"},
      {"an empty file", [](const TempDir& d) { return d.Write("courses.db", ""); },
       cannot_open("the file is empty, not a course database.", kGiveACourseDatabase), "cannot be opened"},
      {"a file of two bytes named as a Jet file", [](const TempDir& d) { return d.Write("courses.mdb", std::string("\0\1", 2)); },
       cannot_open("the file is 2 bytes long, too short for a course database (SQLite or Microsoft Access).",
                   kGiveACourseDatabase),
       "cannot be opened"},
      {"not a database", [](const TempDir& d) { return d.Write("courses.db", std::string(8192, 'j')); },
       cannot_open("file is not a database.", kGiveACourseDatabase), "cannot be opened"},
      {"an Access (Jet) database",
       [](const TempDir& d) {
         // The length 20 has to be given, because the literal begins with a NUL and would
         // otherwise be taken as empty. Four bytes, the 15 characters of the name and a closing
         // NUL make 20, and 4076 more fill the file to 4096.
         return d.Write("courses.mdb", std::string("\0\1\0\0Standard Jet DB\0", 20) + std::string(4076, '\0'));
       },
       access(AccessFormat::kJet), "cannot be opened"},
      {"an Access 2007 database",
       [](const TempDir& d) {
         // Laid out like the Jet file, 20 + 4076 bytes, but with the other name, and filled with
         // bytes of value 1.
         return d.Write("courses.accdb", std::string("\0\1\0\0Standard ACE DB\0", 20) + std::string(4076, '\1'));
       },
       access(AccessFormat::kAce), "cannot be opened"},
      {"the tables missing",
       [](const TempDir& d) {
         // The row 'kept' is part of the bytes compared after the run, so creating course tables
         // in this file or touching its own table would fail the case.
         testing::CreateCourseDatabase(d.Path("other.db"), "CREATE TABLE [Other] ([x] TEXT); INSERT INTO [Other] VALUES ('kept');");
         return d.Path("other.db");
       },
       [](const std::string& path) {
         return "The course database " + path + " lacks a course table (no such table: OriginalCourse); it is not a "
                "course database: quorvane-createdb makes a new one, or run share/quorvane/course-database.sql on "
                "this one. No block that needs the table is stored.";
       },
       "lacks a course table"},
  };
  for (const auto& [name, make, text, again] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string database = make(dir);
    const std::string definitions = dir.Write("defs.txt", testing::kOneCourse + testing::CoursePairs(0, 2, 1, 1));
    // Taken after the database and the definitions are in place, so that only the program's run
    // can make a difference.
    const auto before = Contents(dir.Path(""));
    const auto result = RunProgram(QUORVANE_BINARY, {definitions, database});
    EXPECT_EQ(result.exit_code, 0);
    Lines expected{"Found Original Course definition.", text(database), "ProcessOriginalCourseDefinition returned FALSE."};
    std::string shown = database;
    // Changes only the path that holds a line break. The search resumes where the replacement
    // begins, and as that holds no break any more, the loop moves on and ends.
    for (std::size_t at = 0; (at = shown.find('\n', at)) != std::string::npos;) shown.replace(at, 1, "\\n");
    const std::string short_text = "The course database " + shown + " " + again + ", as said above.";
    // The five blocks after the first: the course of the first pair, then an original course and a
    // course for each of the two other pairs.
    for (const bool original : {false, true, false, true, false}) {
      expected.insert(expected.end(), {original ? "Found Original Course definition." : "Found Course definition.",
                                       short_text,
                                       original ? "ProcessOriginalCourseDefinition returned FALSE."
                                                : "ProcessCourseDefinition returned FALSE."});
    }
    EXPECT_EQ(result.ErrLines(), expected);
    EXPECT_EQ(result.out, "");
    // Where the path names no file, this also shows that the run created none.
    EXPECT_EQ(Contents(dir.Path("")), before) << "the database and everything beside it are left unchanged";
  }
}

// 2000 pairs are 4000 blocks, and each block writes three lines, 12000 in all. The middle line is
// the long text once and the short text 3999 times, however many blocks follow.
TEST(BadDatabasesTest, MissingDatabaseOfALargeFileGetsOneTextAndEveryBlockItsFalse) {
  TempDir dir;
  const std::string database = dir.Path("courses.db");
  constexpr std::size_t kPairs = 2000;
  const auto result = RunProgram(QUORVANE_BINARY, {dir.Write("defs.txt", testing::CoursePairs(0, kPairs, 3, 1)), database});
  EXPECT_EQ(result.exit_code, 0);
  const Lines lines = result.ErrLines();
  const auto count = [&](const std::function<bool(const std::string&)>& is) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), is));
  };
  EXPECT_EQ(count([](const std::string& t) { return t.find("returned FALSE") != std::string::npos; }), 2 * kPairs);
  // The short text does not name this tool, so the count is that of the long texts.
  EXPECT_EQ(count([](const std::string& t) { return t.find("quorvane-createdb ") != std::string::npos; }), 1u);
  EXPECT_EQ(count([&](const std::string& t) {
              return t == "The course database " + database + " cannot be opened, as said above.";
            }),
            2 * kPairs - 1);
  EXPECT_EQ(lines.size(), 3 * 2 * kPairs) << "Found, one text and returned FALSE for each block";
  // SQLite can create a missing file when it opens it; a mistyped path must not leave a new, empty
  // database behind.
  EXPECT_FALSE(std::filesystem::exists(database));
}

// A database file that its user may only read refuses every block: said
// once, naming it and what to do.
TEST(BadDatabasesTest, ReadOnlyDatabaseIsExplainedOnce) {
  namespace fs = std::filesystem;
  if (testing::WindowsProgramsUnderTest()) GTEST_SKIP() << "POSIX permissions";
  TempDir dir;
  const std::string database = dir.Path("courses.db");
  // Made while the file is still writable and with its tables in place, so that the only thing
  // left to fail is the writing.
  testing::CreateCourseDatabase(database);
  const std::string definitions = dir.Write("defs.txt", testing::kOneCourse);
  // Root writes every file: the program then runs as an ordinary user, from
  // a copy that this user may run wherever the build lies.
  std::string program = QUORVANE_BINARY;
  testing::RunOptions options;
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    // Ends the test before the pointer is read if the system has no such user.
    ASSERT_NE(nobody, nullptr);
    options.user = {nobody->pw_uid, nobody->pw_gid};
    program = dir.Path("quorvane");
    fs::copy_file(QUORVANE_BINARY, program);
  }
  for (const std::string& path : {program, definitions, database}) {
    // These permissions replace the earlier ones. A run started by root becomes a user who counts
    // among the others, and so needs their read bit for the files and their execute bit for the
    // program.
    fs::permissions(path, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  }
  // Has to follow the loop, which gives the owner every right. When the tests do not run as root,
  // the program runs as the owner, so the owner's write bit must be gone too.
  fs::permissions(database, fs::perms::owner_read | fs::perms::others_read);
  // The others may enter the folder but not write in it, so for such a user SQLite cannot create a
  // journal beside the database either.
  fs::permissions(dir.Path(""), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const auto result = RunProgram(program, {definitions, database}, options);
  EXPECT_EQ(result.exit_code, 0);
  // The two blocks fail in different ways. The original course meets the refusal itself; the
  // course then finds that OC1 was not stored, and its module that C1 does not exist. That is why
  // the long text comes only once.
  EXPECT_EQ(result.ErrLines(),
            (Lines{"Found Original Course definition.",
                   "The course database " + database +
                       " refuses to write: attempt to write a readonly database; the file, or its folder (where "
                       "SQLite writes its journal), is not writable for you; fix the permissions. No row can be "
                       "added to it.",
                   "ProcessOriginalCourseDefinition returned FALSE.", "Found Course definition.",
                   "AddSubCourseRecord : The OriginalCourseID was not stored because of an error: OC1",
                   "AddModuleNameRecord : The CourseID does not exist: C1", "ProcessCourseDefinition returned FALSE."}));
  EXPECT_EQ(CourseRows(database), Lines{});
}

// ModuleNames has no Name here, so the original course and the course can be stored and the insert
// of the module fails. That one failure is enough for the whole course block to return FALSE.
TEST(BadDatabasesTest, ColumnMissingFailsOnlyTheRowsThatNeedIt) {
  TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database,
                                "CREATE TABLE [OriginalCourse] ([OriginalCourseID] TEXT PRIMARY KEY, [Name] TEXT,"
                                " [BlankTopicStates] TEXT, [BlankActionStates] TEXT);"
                                "CREATE TABLE [Course] ([CourseID] TEXT PRIMARY KEY, [Name] TEXT, [OriginalCourseID] TEXT,"
                                " [RecommendedAssistantStatus] TEXT, [RecommendedAudioMode] TEXT,"
                                " [RecommendedFeedbackLevel] TEXT, [RecommendedPrePostStatus] TEXT,"
                                " [RecommendedQuizStatus] TEXT, [RecommendedToolbarDisplay] TEXT);"
                                "CREATE TABLE [ModuleNames] ([CourseID] TEXT, [ModuleNumber] INTEGER);");
  const auto result = RunProgram(QUORVANE_BINARY, {dir.Write("defs.txt", testing::kOneCourse), database});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.ErrLines(), (Lines{"Found Original Course definition.", "Found Course definition.",
                                      "Course database " + database + ": no such column: Name",
                                      "ProcessCourseDefinition returned FALSE."}));
  // The course row stays although its block returned FALSE: a failed module does not take back the
  // course stored before it.
  EXPECT_EQ(CourseRows(database), (Lines{"OriginalCourse:OC1|NULL|NULL|NULL",
                                         "Course:C1|NULL|OC1|NULL|NULL|NULL|NULL|NULL|NULL"}));
}

// Which blocks the run said it did not store: those whose reader returned
// FALSE and those that a loss names by the line of their marker. The n-th
// "Found" text belongs to the block at markers[n].
std::set<std::size_t> ReportedBlocks(const Lines& texts, const std::vector<std::size_t>& markers) {
  static const std::string kLost = "(block of line ";
  std::set<std::size_t> reported;
  // Counts the "Found" texts so far, so the block being read has the index begun - 1. A "returned
  // FALSE" text follows the "Found" of its own block and can be placed by this count alone.
  std::size_t begun = 0;
  for (const auto& text : texts) {
    if (text.starts_with("Found ")) {
      ++begun;
    } else if (const auto at = text.find(kLost); at != std::string::npos) {
      const std::size_t line = std::stoul(text.substr(at + kLost.size()));
      const auto block = std::find(markers.begin(), markers.end(), line);
      EXPECT_NE(block, markers.end()) << text;
      reported.insert(static_cast<std::size_t>(block - markers.begin()));
    } else if (text.ends_with("returned FALSE.")) {
      reported.insert(begun - 1);
    }
  }
  return reported;
}

// Pairs of blocks: OCnnnnn is block 2n, Cnnnnn and its modules block 2n + 1.
std::size_t BlockOfRow(const std::string& row) {
  const std::size_t colon = row.find(':');
  // The ID after the colon decides, not the table name, so a module row, which begins with the ID
  // of its course, counts to the course's block.
  const bool original = row.compare(colon + 1, 2, "OC") == 0;
  // The five digits start after OC or C. OC00012 gives 2 * 12 = 24 and C00012 gives 25.
  const std::size_t number = std::stoul(row.substr(colon + (original ? 3 : 2), 5));
  return 2 * number + (original ? 0 : 1);
}

// Loads the same file twice, once freely into a reference and once under a limit on file size, and
// compares the rows. A row may be missing only if its block was reported, and a later run without
// the limit must bring the database to the same rows as the reference.
TEST(BadDatabasesTest, DiskFillingUpReportsErrorsAndCorruptsNothing) {
  TempDir dir;
  const std::string text = testing::CoursePairs(0, 3000, 2, 1000);
  const std::string definitions = dir.Write("defs.txt", text);
  const std::string reference = dir.Path("reference.db");
  const std::string database = dir.Path("courses.db");
  // Both databases get their tables without the limit, so the limited run can fail only while it
  // loads.
  for (const auto& path : {reference, database}) ASSERT_EQ(RunProgram(QUORVANE_CREATEDB_BINARY, {path}).exit_code, 0);
  ASSERT_EQ(RunProgram(QUORVANE_BINARY, {definitions, reference}).exit_code, 0);
  const Lines clean = CourseRows(reference);
  // One original course, one course and two modules for each of the 3000 pairs. If the reference
  // were short, the comparisons below would prove little.
  ASSERT_EQ(clean.size(), 3000u * 4);

  testing::RunOptions full_disk;
  // The loaded database holds about 7 MB: batches spill and fail on the way.
  full_disk.file_size_limit = 1 << 20;
  const auto result = RunProgram(QUORVANE_BINARY, {definitions, database}, full_disk);
  const Lines texts = result.ErrLines();
  const bool rows_lost = std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
    return t.find("(block of line ") != std::string::npos;
  });
  // A text that names a block by its line means that rows were lost, and then the exit code is 2.
  // Blocks that merely returned FALSE leave it at 0.
  EXPECT_EQ(result.exit_code, rows_lost ? 2 : 0) << result.err.substr(0, 2000);
  EXPECT_EQ(result.out, "");
  // Any one of the three texts will do, as the failure can show itself as an I/O error, as a full
  // disk or as a rollback.
  const auto errors = std::count_if(texts.begin(), texts.end(), [&](const std::string& t) {
    return t == "Course database " + database + ": disk I/O error" ||
           t == "Course database " + database + ": database or disk is full" || t.find("rolled back the rows") != t.npos;
  });
  EXPECT_GT(errors, 0) << "the full disk is reported";
  EXPECT_EQ(IntegrityCheck(database), "ok");

  const Lines stored = CourseRows(database);
  EXPECT_LT(stored.size(), clean.size()) << "the limit was reached";
  const std::set<std::string> clean_set(clean.begin(), clean.end());
  const std::set<std::size_t> reported = ReportedBlocks(texts, testing::MarkerLines(text));
  const std::set<std::string> stored_set(stored.begin(), stored.end());
  for (const auto& row : stored) EXPECT_TRUE(clean_set.count(row)) << "stored wrongly: " << row;
  // A reported block may still have some of its rows stored, so nothing is asked of it here. Each
  // row of an unreported block must be there.
  for (const auto& row : clean) {
    if (!reported.count(BlockOfRow(row))) {
      EXPECT_TRUE(stored_set.count(row)) << "lost silently: " << row;
    }
  }

  // Loads the same file again without the limit. The rows that are already stored must not make
  // their blocks fail, and the missing ones are added.
  const auto rerun = RunProgram(QUORVANE_BINARY, {definitions, database});
  EXPECT_EQ(rerun.exit_code, 0);
  EXPECT_EQ(rerun.err.find("FALSE"), std::string::npos) << rerun.err.substr(0, 2000);
  // Compares whole lists, so a row stored twice would show here, while the sets above would hide
  // it.
  EXPECT_EQ(CourseRows(database), clean);
  EXPECT_EQ(IntegrityCheck(database), "ok");
}

}  // namespace
}  // namespace quorvane
