// A course database that another program holds locked for writing. The
// program waits for the lock while it passes from program to program, and
// a minute for one program that keeps it; the rule itself is checked with a
// short wait, the exact bounds on a clock the test drives (SqliteWaitsTest).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

#include "app/LoadFile.h"
#include "definition/FileSources.h"
#include "support/Await.h"
#include "support/HeldInput.h"
#include "support/LoadFiles.h"
#include "support/OtherSqliteProgram.h"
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

std::string LockKeptText(const std::string& database, const std::string& waited) {
  return "The course database " + database + " is locked for writing: another program has held the lock for " +
         waited + ". This block and the rest of the file are not stored; end that program, then run the file again.";
}

std::string LockKeptAgainText(const std::string& database) {
  return "The course database " + database + " is locked for writing by another program, as said above.";
}

// The rule, with a short wait: the first writer waits for the lock and
// fails its block with the text that explains it, and every block after it
// fails at once with a short one, also once the lock has gone. A rerun
// stores everything.
TEST_F(LockedDatabaseTest, LockedLongerThanTheLockWaitFailsTheRestOfTheRunThenARerunCompletes) {
  DatabaseSettings settings;
  settings.busy_timeout = std::chrono::milliseconds(50);  // the open reads the database, which the lock keeps out
  settings.lock_wait = std::chrono::milliseconds(50);
  settings.lock_notice_after = std::chrono::minutes(10);
  testing::CapturingChannel channel;
  {
    ExclusiveLock lock(database_);
    const std::vector<std::string> parts = {"#NewOriginalCourse\nOriginalCourseID OC1\n#END\n",
                                            "#NewCourse\nCourseID C1\nParentCourseID OC1\nModuleName \"m\"\n#END\n"};
    auto source = std::make_unique<testing::PausingSource>(parts, [&](std::size_t) { lock.Release(); });
    EXPECT_FALSE(LoadDefinitionFile(std::move(source), database_, channel, settings).rows_lost);
  }
  EXPECT_EQ(channel.texts, (Lines{"Found Original Course definition.", LockKeptText(database_, "50 ms"),
                                  "ProcessOriginalCourseDefinition returned FALSE.", "Found Course definition.",
                                  LockKeptAgainText(database_), "ProcessCourseDefinition returned FALSE."}));
  EXPECT_EQ(CourseRows(database_), Lines{});
  const auto rerun = RunProgram(QUORVANE_BINARY, {definitions_, database_});
  EXPECT_EQ(rerun.ErrLines(), (Lines{"Found Original Course definition.", "Found Course definition."}));
  EXPECT_EQ(CourseRows(database_), kStored);
  EXPECT_EQ(testing::IntegrityCheck(database_), "ok");
}

// Another program that keeps the write lock and never ends its transaction
// costs the run one wait of a minute in all, said after five seconds, and
// one text that names the database and says what to do; every block fails,
// each with its "returned FALSE." and a short text, and nothing is stored. A
// run that waited per block would take minutes.
TEST_F(LockedDatabaseTest, AnotherProgramThatKeepsTheWriteLockCostsTheRunOneMinuteAndOneText) {
  const std::string definitions = dir_.Write("pairs.txt", testing::CoursePairs(0, 3));
  testing::OtherSqliteProgram holder(database_, "BEGIN IMMEDIATE;");
  ASSERT_TRUE(holder.Started());
  const auto started = std::chrono::steady_clock::now();
  testing::ChildProgram load(QUORVANE_BINARY, {definitions, database_});
  ASSERT_TRUE(testing::Await([&] { return !load.Running(); })) << load.ErrSoFar();
  const auto waited = std::chrono::steady_clock::now() - started;
  const auto result = load.Wait();
  EXPECT_GE(waited, std::chrono::seconds(60));
  EXPECT_EQ(result.exit_code, 0);
  Lines expected{"Found Original Course definition.",
                 "Another program's write transaction on the course database " + database_ +
                     " has not ended; the load waits for it to end, for at most 60 s.",
                 LockKeptText(database_, "60 s"), "ProcessOriginalCourseDefinition returned FALSE.",
                 "Found Course definition.", LockKeptAgainText(database_), "ProcessCourseDefinition returned FALSE."};
  for (int pair = 1; pair < 3; ++pair) {
    expected.insert(expected.end(), {"Found Original Course definition.", LockKeptAgainText(database_),
                                     "ProcessOriginalCourseDefinition returned FALSE.", "Found Course definition.",
                                     LockKeptAgainText(database_), "ProcessCourseDefinition returned FALSE."});
  }
  EXPECT_EQ(result.ErrLines(), expected);
  holder.End();
  EXPECT_EQ(CourseRows(database_), Lines{});
}

TEST_F(LockedDatabaseTest, LockedShorterThanTheLockWaitTheLoadWaits) {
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
