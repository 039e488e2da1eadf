// A course database that another program holds locked. The program waits
// up to its busy timeout of five seconds; the rule itself is checked with a
// short one.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

#include "app/LoadFile.h"
#include "definition/FileSources.h"
#include "support/LoadFiles.h"
#include "support/Recorders.h"
#include "support/RunProgram.h"
#include "support/SqliteFixture.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::CourseRows;
using testing::RunProgram;
using testing::TempDir;
using Lines = std::vector<std::string>;

const Lines kStored{"OriginalCourse:OC1|NULL|NULL|NULL", "Course:C1|NULL|OC1|NULL|NULL|NULL|NULL|NULL|NULL",
                    "ModuleNames:C1|1|m"};

// Another program's exclusive lock on the database, until Release.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK ||
        sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot lock " << path << ": " << sqlite3_errmsg(db_);
    }
  }
  ~ExclusiveLock() { Release(); }
  void Release() {
    if (db_ == nullptr) return;
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

class LockedDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(RunProgram(QUORVANE_CREATEDB_BINARY, {database_}).exit_code, 0); }

  TempDir dir_;
  std::string database_ = dir_.Path("courses.db");
  std::string definitions_ = dir_.Write("defs.txt", testing::kOneCourse);
};

// The rule, with a short busy timeout: each writer waits for the lock and
// then fails its block, and so does the first open (which reads the
// database); the texts count one wait per writer. A rerun once the lock
// has gone stores everything.
TEST_F(LockedDatabaseTest, LockedLongerThanTheBusyTimeoutFailsTheBlocksThenARerunCompletes) {
  DatabaseSettings settings;
  settings.busy_timeout = std::chrono::milliseconds(50);
  {
    ExclusiveLock lock(database_);
    testing::CapturingChannel channel;
    EXPECT_FALSE(LoadDefinitionFile(MakeMemorySource(testing::kOneCourse), database_, channel, settings).rows_lost);
    EXPECT_EQ(channel.texts, (Lines{"Found Original Course definition.", "database is locked",
                                    "ProcessOriginalCourseDefinition returned FALSE.", "Found Course definition.",
                                    "database is locked", "ProcessCourseDefinition returned FALSE."}));
  }
  EXPECT_EQ(CourseRows(database_), Lines{});
  const auto rerun = RunProgram(QUORVANE_BINARY, {definitions_, database_});
  EXPECT_EQ(rerun.ErrLines(), (Lines{"Found Original Course definition.", "Found Course definition."}));
  EXPECT_EQ(CourseRows(database_), kStored);
  EXPECT_EQ(testing::IntegrityCheck(database_), "ok");
}

// The program's own busy timeout: another program's write transaction (a
// load's batch, say) keeps the one writer of this file out for as long,
// and no less; a machine that is slow only makes the run longer.
TEST_F(LockedDatabaseTest, TheProgramWaitsItsBusyTimeoutOfFiveSecondsForALockedDatabase) {
  const std::string original = dir_.Write("original.txt", "#NewOriginalCourse\nOriginalCourseID OC1\n#END\n");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(database_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto started = std::chrono::steady_clock::now();
  const auto result = RunProgram(QUORVANE_BINARY, {original, database_});
  const auto waited = std::chrono::steady_clock::now() - started;
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_GE(waited, std::chrono::seconds(5));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.ErrLines(), (Lines{"Found Original Course definition.", "database is locked",
                                      "ProcessOriginalCourseDefinition returned FALSE."}));
  EXPECT_EQ(CourseRows(database_), Lines{});
}

TEST_F(LockedDatabaseTest, LockedShorterThanTheBusyTimeoutTheLoadWaits) {
  ExclusiveLock lock(database_);
  testing::ChildProgram program(QUORVANE_BINARY, {definitions_, database_});
  // The load writes out its texts as it begins to wait for the lock: once
  // the first is out, it waits, however long it took to get there, and the
  // lock goes while it does.
  ASSERT_TRUE(program.AwaitTexts(1));
  lock.Release();
  const auto result = program.Wait();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.ErrLines(), (Lines{"Found Original Course definition.", "Found Course definition."}));
  EXPECT_EQ(CourseRows(database_), kStored);
}

}  // namespace
}  // namespace quorvane
