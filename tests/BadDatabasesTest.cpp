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
    contents[entry.path().string()] = {
        entry.is_regular_file() ? std::string(std::istreambuf_iterator<char>(file), {}) : "", entry.last_write_time()};
  }
  return contents;
}

struct UnusableDatabase {
  const char* name;
  std::function<std::string(const TempDir&)> make;  // returns the path handed to the program
  std::function<std::string(const std::string&)> text;
  std::function<std::string(const std::string&)> course_text;  // the second text of the course block
};

TEST(BadDatabasesTest, UnusableDatabaseFailsEveryBlockAndIsLeftAsItWas) {
  // SQLite's own texts, naming the database they come from.
  const auto sqlite = [](const char* text) {
    return [text](const std::string& path) { return "Course database " + path + ": " + text; };
  };
  // The Windows programs open an Access file through ODBC, and Wine has no
  // Access driver.
  const auto access = [](AccessFormat format) {
    return [format](const std::string& path) {
      if (testing::WindowsProgramsUnderTest()) return AccessDriverMissingText(path, format);
      return path + " is a Microsoft Access (Jet) database; Jet databases are read-only here. quorvane-export "
                    "writes its rows out as a definition file, to load into an SQLite or PostgreSQL course database.";
    };
  };
  const auto jet = access(AccessFormat::kJet);
  const auto ace = access(AccessFormat::kAce);
  const auto line_break = [](const std::string& path) {  // shown on one line
    return "Cannot open course database " + path.substr(0, path.size() - 6) + "c.db\\nx: unable to open database file";
  };
  const auto directory = [](const std::string& path) {
    return "Cannot open course database " + path + ": it is a directory, not a database file";
  };
  const auto empty = [](const std::string& path) {
    return "Cannot open course database " + path + ": the file is empty, not a course database";
  };
  const auto two_bytes = [](const std::string& path) {
    return "Cannot open course database " + path +
           ": the file is 2 bytes long, too short for a course database (SQLite or Microsoft Access)";
  };
  const UnusableDatabase cases[] = {
      {"the path names a directory",
       [](const TempDir& d) {
         std::filesystem::create_directory(d.Path("courses.db"));
         return d.Path("courses.db");
       },
       directory, directory},
      {"a line break in the path", [](const TempDir& d) { return d.Path("c.db\nx"); }, line_break, line_break},
      {"an empty file", [](const TempDir& d) { return d.Write("courses.db", ""); }, empty, empty},
      {"a file of two bytes named as a Jet file", [](const TempDir& d) { return d.Write("courses.mdb", std::string("\0\1", 2)); },
       two_bytes, two_bytes},
      {"not a database", [](const TempDir& d) { return d.Write("courses.db", std::string(8192, 'j')); },
       sqlite("file is not a database"), sqlite("file is not a database")},
      {"an Access (Jet) database",
       [](const TempDir& d) {
         return d.Write("courses.mdb", std::string("\0\1\0\0Standard Jet DB\0", 20) + std::string(4076, '\0'));
       },
       jet, jet},
      {"an Access 2007 database",
       [](const TempDir& d) {
         return d.Write("courses.accdb", std::string("\0\1\0\0Standard ACE DB\0", 20) + std::string(4076, '\1'));
       },
       ace, ace},
      {"the tables missing",
       [](const TempDir& d) {
         testing::CreateCourseDatabase(d.Path("other.db"), "CREATE TABLE [Other] ([x] TEXT); INSERT INTO [Other] VALUES ('kept');");
         return d.Path("other.db");
       },
       sqlite("no such table: OriginalCourse"), sqlite("no such table: Course")},
  };
  for (const auto& [name, make, text, course_text] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string database = make(dir);
    const std::string definitions = dir.Write("defs.txt", testing::kOneCourse);
    const auto before = Contents(dir.Path(""));
    const auto result = RunProgram(QUORVANE_BINARY, {definitions, database});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.ErrLines(), (Lines{"Found Original Course definition.", text(database),
                                        "ProcessOriginalCourseDefinition returned FALSE.", "Found Course definition.",
                                        text(database), course_text(database),
                                        "ProcessCourseDefinition returned FALSE."}));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(Contents(dir.Path("")), before) << "the database and everything beside it are left unchanged";
  }
}

// A database file that its user may only read: SQLite's text names it.
TEST(BadDatabasesTest, ReadOnlyDatabaseIsNamedInItsTexts) {
  namespace fs = std::filesystem;
  if (testing::WindowsProgramsUnderTest()) GTEST_SKIP() << "POSIX permissions";
  TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database);
  const std::string definitions = dir.Write("defs.txt", testing::kOneCourse);
  // Root writes every file: the program then runs as an ordinary user, from
  // a copy that this user may run wherever the build lies.
  std::string program = QUORVANE_BINARY;
  testing::RunOptions options;
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    options.user = {nobody->pw_uid, nobody->pw_gid};
    program = dir.Path("quorvane");
    fs::copy_file(QUORVANE_BINARY, program);
  }
  for (const std::string& path : {program, definitions, database}) {
    fs::permissions(path, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  }
  fs::permissions(database, fs::perms::owner_read | fs::perms::others_read);
  fs::permissions(dir.Path(""), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const auto result = RunProgram(program, {definitions, database}, options);
  EXPECT_EQ(result.exit_code, 0);
  const std::string text = "Course database " + database + ": attempt to write a readonly database";
  EXPECT_EQ(result.ErrLines(),
            (Lines{"Found Original Course definition.", text, "ProcessOriginalCourseDefinition returned FALSE.",
                   "Found Course definition.", "AddSubCourseRecord : The OriginalCourseID does not exist: OC1",
                   "AddModuleNameRecord : The CourseID does not exist: C1", "ProcessCourseDefinition returned FALSE."}));
  EXPECT_EQ(CourseRows(database), Lines{});
}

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
  EXPECT_EQ(CourseRows(database), (Lines{"OriginalCourse:OC1|NULL|NULL|NULL",
                                         "Course:C1|NULL|OC1|NULL|NULL|NULL|NULL|NULL|NULL"}));
}

// Which blocks the run said it did not store: those whose reader returned
// FALSE and those that a loss names by the line of their marker. The n-th
// "Found" text belongs to the block at markers[n].
std::set<std::size_t> ReportedBlocks(const Lines& texts, const std::vector<std::size_t>& markers) {
  static const std::string kLost = "(block of line ";
  std::set<std::size_t> reported;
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
  const bool original = row.compare(colon + 1, 2, "OC") == 0;
  const std::size_t number = std::stoul(row.substr(colon + (original ? 3 : 2), 5));
  return 2 * number + (original ? 0 : 1);
}

TEST(BadDatabasesTest, DiskFillingUpReportsErrorsAndCorruptsNothing) {
  TempDir dir;
  const std::string text = testing::CoursePairs(0, 3000, 2, 1000);
  const std::string definitions = dir.Write("defs.txt", text);
  const std::string reference = dir.Path("reference.db");
  const std::string database = dir.Path("courses.db");
  for (const auto& path : {reference, database}) ASSERT_EQ(RunProgram(QUORVANE_CREATEDB_BINARY, {path}).exit_code, 0);
  ASSERT_EQ(RunProgram(QUORVANE_BINARY, {definitions, reference}).exit_code, 0);
  const Lines clean = CourseRows(reference);
  ASSERT_EQ(clean.size(), 3000u * 4);

  testing::RunOptions full_disk;
  // The loaded database holds about 7 MB: batches spill and fail on the way.
  full_disk.file_size_limit = 1 << 20;
  const auto result = RunProgram(QUORVANE_BINARY, {definitions, database}, full_disk);
  const Lines texts = result.ErrLines();
  const bool rows_lost = std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
    return t.find("(block of line ") != std::string::npos;
  });
  EXPECT_EQ(result.exit_code, rows_lost ? 2 : 0) << result.err.substr(0, 2000);
  EXPECT_EQ(result.out, "");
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
  for (const auto& row : clean) {
    if (!reported.count(BlockOfRow(row))) {
      EXPECT_TRUE(stored_set.count(row)) << "lost silently: " << row;
    }
  }

  const auto rerun = RunProgram(QUORVANE_BINARY, {definitions, database});
  EXPECT_EQ(rerun.exit_code, 0);
  EXPECT_EQ(rerun.err.find("FALSE"), std::string::npos) << rerun.err.substr(0, 2000);
  EXPECT_EQ(CourseRows(database), clean);
  EXPECT_EQ(IntegrityCheck(database), "ok");
}

}  // namespace
}  // namespace quorvane
