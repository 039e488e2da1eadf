// What a load promises beyond its rows: it survives being killed, it shares
// the database with other programs, and it leaves the file's settings alone.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include "app/LoadFile.h"
#include "support/Await.h"
#include "support/FifoFeeder.h"
#include "support/HeldSource.h"
#include "support/LoadFiles.h"
#include "support/Recorders.h"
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
using testing::FifoFeeder;
using testing::HalfStoredCourses;
using testing::IntegrityCheck;
using testing::QueryRows;
using testing::RunProgram;
using testing::TempDir;
using Rows = std::vector<std::string>;

constexpr int kModules = 20;

// Milliseconds of a busy timeout that only a hang uses up.
int HangTimeout() { return static_cast<int>(std::chrono::milliseconds(testing::kHangBound).count()); }

// Each load is killed at a point of its progress, early and late in the
// file, while it still has the file to read: it reads it again and again
// from a FIFO, so that it is at work when the kill comes, whatever the
// machine's speed.
TEST(LoadSafetyTest, KilledRunsLeaveADatabaseThatTheNextRunCompletes) {
  TempDir dir;
  constexpr int kPairs = 5000;
  const std::string text = CoursePairs(0, kPairs, kModules);
  const std::string definitions = dir.Write("defs.txt", text);
  const std::string clean = dir.Path("clean.db");
  const std::string killed = dir.Path("killed.db");
  CreateCourseDatabase(clean);
  CreateCourseDatabase(killed);
  ASSERT_EQ(RunProgram(QUORVANE_BINARY, {definitions, clean}).exit_code, 0);

  constexpr std::size_t kTexts = 2 * kPairs;  // one for each block of the file
  for (const std::size_t texts : {std::size_t{1}, kTexts / 4, kTexts / 2, 3 * kTexts / 4}) {
    SCOPED_TRACE("killed after " + std::to_string(texts) + " texts");
    FifoFeeder feeder(dir.Path("defs.fifo"));
    feeder.FeedOverAndOver(text);
    ChildProgram load(QUORVANE_BINARY, {feeder.Path(), killed});
    ASSERT_TRUE(load.AwaitTexts(texts)) << load.ErrSoFar().substr(0, 2000);
    load.Kill(SIGKILL);
    EXPECT_EQ(load.Wait().signal, SIGKILL);
    feeder.Cut();
    // A killed program's locks go with it (under Wine, once its server has seen it go).
    ASSERT_TRUE(testing::Await([&] { return testing::WriteLockFree(killed); }));
    ASSERT_EQ(IntegrityCheck(killed), "ok");
    // Work is committed at block ends only: a kill never leaves a block in part.
    EXPECT_EQ(HalfStoredCourses(killed, kModules), Rows{});
  }

  const auto rerun = RunProgram(QUORVANE_BINARY, {definitions, killed});
  EXPECT_EQ(rerun.err.find("returned FALSE"), std::string::npos) << rerun.err.substr(0, 500);
  EXPECT_EQ(CourseRows(killed), CourseRows(clean));
}

// Another program reads whenever it likes, and writes in the turns that
// the load leaves between its batches. The load reads its file again and
// again from a FIFO until the other program has read and written enough,
// however long that takes.
TEST(LoadSafetyTest, AnotherProgramReadsAndWritesDuringALoad) {
  TempDir dir;
  const std::string database = dir.Path("courses.db");
  CreateCourseDatabase(database);
  FifoFeeder feeder(dir.Path("defs.fifo"));
  feeder.FeedOverAndOver(CoursePairs(0, 2000, kModules));

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &other), SQLITE_OK);
  ChildProgram load(QUORVANE_BINARY, {feeder.Path(), database});
  // A few writes, in the turns that the load leaves after its batches.
  constexpr int kReads = 50;
  constexpr int kWrites = 3;
  int reads = 0;
  int written = 0;
  bool failed = false;
  const bool done = testing::Await(
      [&] {
        // Reading waits only for a commit of the load: the lock that a
        // batch holds keeps writers out, not readers (which
        // AReaderGetsInAtOnceInTheMiddleOfABatch shows without a clock).
        sqlite3_busy_timeout(other, HangTimeout());
        if (sqlite3_exec(other, "SELECT count(*) FROM [ModuleNames]", nullptr, nullptr, nullptr) != SQLITE_OK) {
          ADD_FAILURE() << "read: " << sqlite3_errmsg(other);
          return failed = true;
        }
        ++reads;
        // Writing whenever the write lock is free at the moment of asking.
        sqlite3_busy_timeout(other, 0);
        if (sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
          const std::string insert =
              "INSERT INTO [OriginalCourse] ([OriginalCourseID]) VALUES ('OTHER" + std::to_string(written) + "')";
          sqlite3_busy_timeout(other, HangTimeout());
          if (sqlite3_exec(other, insert.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
              sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "write: " << sqlite3_errmsg(other);
            return failed = true;
          }
          ++written;
        }
        return reads >= kReads && written >= kWrites;
      },
      std::chrono::milliseconds(2));
  EXPECT_TRUE(load.Running()) << "the load ended while it still had input";
  feeder.Finish();
  const auto result = load.Wait();
  sqlite3_close(other);

  EXPECT_TRUE(done || failed) << reads << " reads and " << written << " writes before only a hang would keep them out";
  EXPECT_EQ(result.exit_code, 0) << result.err.substr(0, 2000);
  EXPECT_EQ(result.err.find("FALSE"), std::string::npos) << result.err.substr(0, 2000);
  EXPECT_EQ(QueryRows(database, "SELECT count(*) FROM [OriginalCourse] WHERE [OriginalCourseID] LIKE 'OTHER%'"),
            Rows{std::to_string(written)});
  EXPECT_EQ(QueryRows(database, "SELECT (SELECT count(*) FROM [Course]), (SELECT count(*) FROM [ModuleNames])"),
            Rows{"2000|40000"});
}

// In the middle of a batch, however far its pages outgrew the page cache,
// the load holds only the lock that keeps writers out: a reader gets in at
// once and sees what the batch's last commit left. A batch that wrote its
// pages early, once they filled the cache, would shut readers out until it
// ended. The file's bytes stop where the test holds them, and the load
// waits there with its batch open.
TEST(LoadSafetyTest, AReaderGetsInAtOnceInTheMiddleOfABatch) {
  TempDir dir;
  const std::string database = dir.Path("courses.db");
  CreateCourseDatabase(database);
  // Long names: some 14 MB of pages, more than the load's page cache of 8 MB.
  constexpr int kPairs = 4000;
  std::string text = CoursePairs(0, kPairs, kModules, 1000);
  const std::vector<std::size_t> holds = {text.size() / 20, text.size() * 3 / 4, text.size() * 19 / 20};
  auto gate = std::make_shared<testing::SourceGate>();
  DatabaseSettings settings;
  settings.session.lock_duration = std::chrono::minutes(10);  // batches end when the cache is full, not by the clock
  testing::CapturingChannel channel;
  LoadOutcome outcome;
  std::thread load([&] {
    outcome = LoadDefinitionFile(std::make_unique<testing::HeldSource>(std::move(text), holds, gate), database,
                                 channel, settings);
  });
  sqlite3* other = nullptr;
  EXPECT_EQ(sqlite3_open(database.c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 0);
  for (std::size_t hold = 0; hold < holds.size(); ++hold) {
    SCOPED_TRACE("held at byte " + std::to_string(holds[hold]));
    if (!gate->AwaitHeld(hold)) {
      ADD_FAILURE() << "the load never got there";
      break;
    }
    // The batch is open: it keeps writers out.
    EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_BUSY);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_stmt* count = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(other, "SELECT count(*) FROM [Course]", -1, &count, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(count), SQLITE_ROW) << sqlite3_errmsg(other);
    const int courses = sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
    // Nothing is committed before the cache first fills, some 10 MB on.
    if (hold == 0) {
      EXPECT_EQ(courses, 0);
    }
    gate->Release();
  }
  gate->Open();
  load.join();
  sqlite3_close(other);
  EXPECT_FALSE(outcome.rows_lost);
  EXPECT_EQ(QueryRows(database, "SELECT (SELECT count(*) FROM [Course]), (SELECT count(*) FROM [ModuleNames])"),
            Rows{std::to_string(kPairs) + "|" + std::to_string(kPairs * kModules)});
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
