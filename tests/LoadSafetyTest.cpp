// What a load promises beyond its rows: it survives being killed, it shares
// the database with other programs, and it leaves the file's settings alone.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "database/Session.h"
#include "support/LoadFiles.h"
#include "support/RunProgram.h"
#include "support/SqliteFixture.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::ChildProgram;
using testing::CoursePairs;
using testing::CourseRows;
using testing::CreateCourseDatabase;
using testing::ExecSql;
using testing::IntegrityCheck;
using testing::QueryRows;
using testing::RunProgram;
using testing::TempDir;
using Rows = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

TEST(LoadSafetyTest, KilledRunsLeaveADatabaseThatTheNextRunCompletes) {
  TempDir dir;
  const std::string definitions = dir.Write("defs.txt", CoursePairs(0, 5000, 20));
  const std::string clean = dir.Path("clean.db");
  const std::string killed = dir.Path("killed.db");
  CreateCourseDatabase(clean);
  CreateCourseDatabase(killed);
  ASSERT_EQ(RunProgram(QUORVANE_BINARY, {definitions, clean}).exit_code, 0);

  int killed_while_running = 0;
  for (const int milliseconds : {20, 80, 200, 400}) {
    ChildProgram load(QUORVANE_BINARY, {definitions, killed});
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    load.Kill(SIGKILL);
    if (load.Wait().signal == SIGKILL) ++killed_while_running;
    EXPECT_EQ(IntegrityCheck(killed), "ok") << "killed after " << milliseconds << " ms";
  }
  EXPECT_GT(killed_while_running, 0) << "every run ended before it was killed";

  const auto rerun = RunProgram(QUORVANE_BINARY, {definitions, killed});
  EXPECT_EQ(rerun.err.find("returned FALSE"), std::string::npos) << rerun.err.substr(0, 500);
  EXPECT_EQ(CourseRows(killed), CourseRows(clean));
}

TEST(LoadSafetyTest, AnotherProgramReadsAndWritesDuringALoad) {
  TempDir dir;
  const std::string definitions = dir.Write("defs.txt", CoursePairs(0, 10000, 20));
  const std::string database = dir.Path("courses.db");
  CreateCourseDatabase(database);

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 10000);
  ChildProgram load(QUORVANE_BINARY, {definitions, database});
  Clock::duration longest_read{};
  int reads = 0;
  int written = 0;
  while (load.Running()) {
    // Reading waits only for a commit of the load, which takes a moment:
    // the lock that a batch holds keeps writers out, not readers. A batch
    // that shut readers out as it went (by writing pages early) would keep
    // them waiting for up to its whole duration, which half of it tells.
    const auto asked = Clock::now();
    ASSERT_EQ(sqlite3_exec(other, "SELECT count(*) FROM [ModuleNames]", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(other);
    longest_read = std::max(longest_read, Clock::now() - asked);
    ++reads;
    // Writing whenever the write lock is free at the moment of asking.
    sqlite3_busy_timeout(other, 0);
    const int begun = sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(other, 10000);
    if (begun == SQLITE_OK) {
      const std::string insert =
          "INSERT INTO [OriginalCourse] ([OriginalCourseID]) VALUES ('OTHER" + std::to_string(written) + "')";
      ASSERT_EQ(sqlite3_exec(other, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
      ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
      ++written;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto result = load.Wait();
  sqlite3_close(other);

  EXPECT_EQ(result.exit_code, 0);
  EXPECT_GT(reads, 1) << "the load ended before the other program got going";
  EXPECT_LT(longest_read, SessionSettings{}.lock_duration / 2);
  EXPECT_EQ(QueryRows(database, "SELECT count(*) FROM [OriginalCourse] WHERE [OriginalCourseID] LIKE 'OTHER%'"),
            Rows{std::to_string(written)});
  EXPECT_EQ(QueryRows(database, "SELECT (SELECT count(*) FROM [Course]), (SELECT count(*) FROM [ModuleNames])"),
            Rows{"10000|200000"});
}

TEST(LoadSafetyTest, TheDatabaseKeepsItsJournalModeAndSettings) {
  TempDir dir;
  const std::string definitions = dir.Write("defs.txt", CoursePairs(0, 6, 2));
  const std::string untouched = dir.Path("untouched.db");
  CreateCourseDatabase(untouched);
  for (const std::string mode : {"delete", "wal"}) {
    const std::string database = dir.Path(mode + ".db");
    CreateCourseDatabase(database);
    ExecSql(database, "PRAGMA journal_mode = " + mode);
    EXPECT_EQ(RunProgram(QUORVANE_BINARY, {definitions, database}).exit_code, 0);
    EXPECT_EQ(QueryRows(database, "PRAGMA journal_mode"), Rows{mode});
    EXPECT_EQ(QueryRows(database, "PRAGMA cache_size"), QueryRows(untouched, "PRAGMA cache_size")) << mode;
    EXPECT_EQ(QueryRows(database, "SELECT count(*) FROM [ModuleNames]"), Rows{"12"}) << mode;
  }
}

}  // namespace
}  // namespace quorvane
