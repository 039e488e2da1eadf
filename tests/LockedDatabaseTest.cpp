// A course database that another program holds locked, through the built
// program. The program waits up to its busy timeout of five seconds.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "support/LoadFiles.h"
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

TEST_F(LockedDatabaseTest, LockedLongerThanTheBusyTimeoutFailsTheBlocksThenARerunCompletes) {
  {
    ExclusiveLock lock(database_);
    const auto started = std::chrono::steady_clock::now();
    const auto result = RunProgram(QUORVANE_BINARY, {definitions_, database_});
    // The texts count the failed waits, one per block: a course whose own
    // writer waited in vain leaves its modules alone. The clock only tells
    // a run that ends from one that hangs: three busy timeouts of five
    // seconds (one per block, one more as the database is first opened)
    // are 15 s of sleep, which a busy machine lengthens little, and the
    // run's own work takes milliseconds; 60 s is four times that.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.ErrLines(), (Lines{"Found Original Course definition.", "database is locked",
                                        "ProcessOriginalCourseDefinition returned FALSE.", "Found Course definition.",
                                        "database is locked", "ProcessCourseDefinition returned FALSE."}));
  }
  EXPECT_EQ(CourseRows(database_), Lines{});
  const auto rerun = RunProgram(QUORVANE_BINARY, {definitions_, database_});
  EXPECT_EQ(rerun.ErrLines(), (Lines{"Found Original Course definition.", "Found Course definition."}));
  EXPECT_EQ(CourseRows(database_), kStored);
  EXPECT_EQ(testing::IntegrityCheck(database_), "ok");
}

TEST_F(LockedDatabaseTest, LockedShorterThanTheBusyTimeoutTheLoadWaits) {
  ExclusiveLock lock(database_);
  testing::ChildProgram program(QUORVANE_BINARY, {definitions_, database_});
  // Once the load has found its first block, its writer asks for the lock
  // after reading a few more lines. Let go a second later: it is waiting by
  // then, however long it took to start, and the five-second busy timeout
  // leaves four seconds of room.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);  // only a hang takes that long
  while (program.ErrSoFar().find("Found Original Course definition.") == std::string::npos &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  lock.Release();
  const auto result = program.Wait();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.ErrLines(), (Lines{"Found Original Course definition.", "Found Course definition."}));
  EXPECT_EQ(CourseRows(database_), kStored);
}

}  // namespace
}  // namespace quorvane
