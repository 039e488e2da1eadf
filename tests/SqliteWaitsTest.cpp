// What an SQLite load waits for, timed on a clock the test drives: the turn
// it leaves other programs between batches; its wait for other programs'
// readers, with the notice after five seconds and the end after a minute in
// all; and its wait for the write lock, which goes on while the lock passes
// from program to program and ends once one program has kept it a minute.
// The other programs are real; only the time is the test's, so every wait
// shows as an exact value and none is slept.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "database/open/CourseDatabases.h"
#include "database/sqlite/SqliteEngine.h"
#include "support/ManualClock.h"
#include "support/OtherSqliteProgram.h"
#include "support/SqliteFixture.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::OtherSqliteProgram;
using Durations = std::vector<Clock::Duration>;

constexpr std::string_view kIdColumn[] = {"[OriginalCourseID]"};
const Statement kInsert{Statement::Kind::kInsert, "[OriginalCourse]", kIdColumn, {}};

class SqliteWaitsTest : public ::testing::Test {
 protected:
  SqliteWaitsTest() { testing::CreateCourseDatabase(database_); }

  std::unique_ptr<Engine> Open(SqliteWaits waits = {}) {
    return OpenSqliteEngine(database_, 5000ms, SqliteAccess::kReadWrite, std::move(waits), 150ms, clock_);
  }
  // One batch that adds a row.
  static CommitOutcome Batch(Engine& engine, std::string_view id) {
    engine.Begin();
    const Parameter value[] = {id};
    engine.Insert(kInsert, value);
    return engine.Commit(true);
  }

  testing::TempDir dir_;
  const std::string database_ = dir_.Path("courses.db");
  ManualClock clock_;
};

TEST_F(SqliteWaitsTest, EachBatchBeginsOnlyOnceOtherProgramsHadTheirTurn) {
  const auto engine = Open();
  Batch(*engine, "A");
  EXPECT_EQ(clock_.TakeSleeps(), Durations{}) << "the first batch has nobody to leave a turn to";
  clock_.Advance(40ms);
  Batch(*engine, "B");
  EXPECT_EQ(clock_.TakeSleeps(), Durations{110ms}) << "the rest of the turn, from the commit";
  clock_.Advance(150ms);
  Batch(*engine, "C");
  EXPECT_EQ(clock_.TakeSleeps(), Durations{}) << "the turn has passed while the load worked";
  // A commit for memory takes the lock back at once; the one after it
  // leaves the turn again.
  engine->Full()->CommittedForMemory();
  Batch(*engine, "D");
  Batch(*engine, "E");
  EXPECT_EQ(clock_.TakeSleeps(), Durations{150ms});
  EXPECT_EQ(testing::QueryRows(database_, "SELECT count(*) FROM [OriginalCourse]"), std::vector<std::string>{"5"});
}

TEST_F(SqliteWaitsTest, ACommitWaitsForReadersSaysSoAfterFiveSecondsAndGivesUpAfterAMinuteInAll) {
  std::vector<Clock::Duration> notices;
  SqliteWaits wait;
  wait.notice = [&](std::string_view text) {
    EXPECT_EQ(text, "Another program's read transaction on the course database " + database_ +
                        " has not ended; the load waits for it to end, for at most 60 s, and other programs can read "
                        "the database meanwhile.");
    notices.push_back(clock_.Elapsed());
    return true;
  };
  EXPECT_EQ(wait.reader_notice_after, 5s);
  EXPECT_EQ(wait.reader_at_most, 60s);
  const auto engine = Open(std::move(wait));

  // A reader that ends after 20 s of the wait costs 20 s of the minute.
  auto reader = std::make_unique<OtherSqliteProgram>(database_, "BEGIN; SELECT count(*) FROM [Course];");
  ASSERT_TRUE(reader->Started());
  Clock::TimePoint started = clock_.Now();
  clock_.OnSleep([&](Clock::Duration) {
    if (reader && clock_.Now() - started >= 20s) reader.reset();
  });
  EXPECT_EQ(Batch(*engine, "A").kind, CommitOutcome::Kind::kCommitted);
  EXPECT_EQ(clock_.Now() - started, 20s);
  EXPECT_EQ(notices, Durations{5s}) << "said once, after five seconds";

  // The next reader that never ends gets the 40 s left, and no second notice.
  clock_.OnSleep({});
  OtherSqliteProgram never_ends(database_, "BEGIN; SELECT count(*) FROM [Course];");
  ASSERT_TRUE(never_ends.Started());
  clock_.Advance(1s);  // past the turn
  started = clock_.Now();
  const CommitOutcome given_up = Batch(*engine, "B");
  EXPECT_EQ(clock_.Now() - started, 40s);
  EXPECT_EQ(given_up.kind, CommitOutcome::Kind::kRolledBack);
  EXPECT_EQ(given_up.reason, "another program's read transaction on it did not end within 60 s");
  EXPECT_EQ(notices.size(), 1u);

  // The minute is used up: a commit that meets a reader gives up at once.
  clock_.Advance(1s);
  started = clock_.Now();
  EXPECT_EQ(Batch(*engine, "C").kind, CommitOutcome::Kind::kRolledBack);
  EXPECT_LE(clock_.Now() - started, 5ms);
  never_ends.End();
  EXPECT_EQ(testing::QueryRows(database_, "SELECT [OriginalCourseID] FROM [OriginalCourse]"),
            std::vector<std::string>{"A"});
}

std::string LockNoticeText(const std::string& database) {
  return "Another program's write transaction on the course database " + database +
         " has not ended; the load waits for it to end, for at most 60 s.";
}

constexpr char kLockKept[] = "another program has held the lock for 60 s";

// Another program keeps the write lock and never ends its transaction: a
// transaction waits for it a minute, says after five seconds what it waits
// for, and gives up; from then on every transaction of the run fails at
// once in the same way, one that fails every block, also once the lock is
// free.
TEST_F(SqliteWaitsTest, AWriteLockThatAnotherProgramKeepsIsWaitedForAMinuteThenTheRunGivesUp) {
  EXPECT_EQ(SqliteWaits{}.lock_notice_after, 5s);
  EXPECT_EQ(SqliteWaits{}.lock_at_most, 60s);
  EXPECT_EQ(DatabaseSettings{}.lock_wait, 60s);
  Durations notices;
  SqliteWaits waits;
  waits.notice = [&](std::string_view text) {
    EXPECT_EQ(text, LockNoticeText(database_));
    notices.push_back(clock_.Elapsed());
    return true;
  };
  const auto engine = Open(std::move(waits));
  {
    OtherSqliteProgram holder(database_, "BEGIN IMMEDIATE;");
    ASSERT_TRUE(holder.Started());
    try {
      engine->Begin();
      FAIL() << "began while another program held the lock";
    } catch (const DatabaseError& error) {
      EXPECT_EQ(error.Description(), kLockKept);
      EXPECT_EQ(error.GetKind(), DatabaseError::Kind::kKeptLocked);
      EXPECT_TRUE(error.FailsEveryBlock());
    }
    EXPECT_EQ(clock_.Elapsed(), 60s);
    EXPECT_EQ(notices, Durations{5s}) << "said once, after five seconds";
  }
  clock_.TakeSleeps();
  for (int block = 0; block < 3; ++block) {
    try {
      engine->Begin();
      FAIL() << "began after the run gave up";
    } catch (const DatabaseError& error) {
      EXPECT_EQ(error.Description(), kLockKept);
      EXPECT_EQ(error.GetKind(), DatabaseError::Kind::kKeptLocked);
    }
  }
  EXPECT_EQ(clock_.TakeSleeps(), Durations{}) << "the rest of the run fails at once";
  EXPECT_EQ(notices.size(), 1u);
}

// The wait for the write lock goes on for as long as the lock passes from
// program to program, or the database changes: other loads taking their
// turns, however many there are and however long each waits for its turn.
// Only the time that one program keeps the lock counts. Here the lock
// changes hands every two seconds for 100 s, then its last holder keeps it:
// the wait says so five seconds later and gives up a minute later.
TEST_F(SqliteWaitsTest, AWriteLockThatChangesHandsIsWaitedForAsLongAsItDoes) {
  struct Case {
    const char* name;
    const char* journal_mode;
    // Programs of their own, one after another, that change nothing (loads
    // of files stored already); or else a connection of this process, which
    // no probe of locks sees, committing a row and taking the lock again.
    bool programs;
  };
  const Case cases[] = {
      {"programs taking turns", "delete", true},
      {"programs taking turns in WAL mode", "wal", true},
      {"commits of another connection", "delete", false},
      {"commits of another connection in WAL mode", "wal", false},
  };
  for (const auto& [name, journal_mode, programs] : cases) {
    SCOPED_TRACE(name);
    testing::TempDir dir;
    const std::string database = dir.Path("courses.db");
    testing::CreateCourseDatabase(database);
    testing::ExecSql(database, std::string("PRAGMA journal_mode=") + journal_mode);
    ManualClock clock;
    Durations notices;
    SqliteWaits waits;
    waits.notice = [&](std::string_view text) {
      EXPECT_EQ(text, LockNoticeText(database));
      notices.push_back(clock.Elapsed());
      return true;
    };
    const auto engine = OpenSqliteEngine(database, 5000ms, SqliteAccess::kReadWrite, std::move(waits), 150ms, clock);
    std::unique_ptr<OtherSqliteProgram> program;
    sqlite3* connection = nullptr;
    int commits = 0;
    const auto take_lock = [&] {
      if (programs) {
        program.reset();
        program = std::make_unique<OtherSqliteProgram>(database, "BEGIN IMMEDIATE;");
        ASSERT_TRUE(program->Started());
        return;
      }
      const std::string sql = commits == 0 ? "BEGIN IMMEDIATE;"
                                           : "INSERT INTO [OriginalCourse] ([OriginalCourseID]) VALUES ('X" +
                                                 std::to_string(commits) + "'); COMMIT; BEGIN IMMEDIATE;";
      ++commits;
      ASSERT_EQ(sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(connection);
    };
    if (!programs) {
      ASSERT_EQ(sqlite3_open(database.c_str(), &connection), SQLITE_OK);
    }
    take_lock();
    Clock::Duration next = 2s;
    clock.OnSleep([&](Clock::Duration) {
      if (clock.Elapsed() < next || next >= 100s) return;
      take_lock();
      next += 2s;
    });
    EXPECT_THROW(engine->Begin(), DatabaseError);
    EXPECT_EQ(clock.Elapsed(), 158s) << "the last hand-over was at 98 s";
    EXPECT_EQ(notices, Durations{103s});
    clock.OnSleep({});
    program.reset();
    if (connection != nullptr) {
      sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(connection);
    }
  }
}

// A request to stop the run ends its waits for other programs at once: the
// transaction that waited for the lock fails, saying why, and the commit
// that waited for a reader is rolled back, naming the stop.
TEST_F(SqliteWaitsTest, AStopEndsTheWaitsForOtherProgramsAtOnce) {
  std::stop_source stop;
  SqliteWaits waits;
  waits.stop = stop.get_token();
  const auto engine = Open(std::move(waits));
  {
    OtherSqliteProgram holder(database_, "BEGIN IMMEDIATE;");
    ASSERT_TRUE(holder.Started());
    clock_.OnSleep([&](Clock::Duration) {
      if (clock_.Elapsed() >= 10s) stop.request_stop();
    });
    try {
      engine->Begin();
      FAIL() << "began while another program held the lock";
    } catch (const DatabaseError& error) {
      EXPECT_EQ(error.Description(), "Course database " + database_ +
                                         ": the load was stopped while another program held it locked for writing");
      EXPECT_EQ(error.GetKind(), DatabaseError::Kind::kBusy);
    }
    EXPECT_EQ(clock_.Elapsed(), 10s);
  }
  clock_.OnSleep({});
  // Once stopped, a free lock is still taken: the block under way is done.
  OtherSqliteProgram reader(database_, "BEGIN; SELECT count(*) FROM [Course];");
  ASSERT_TRUE(reader.Started());
  const auto started = clock_.Now();
  const CommitOutcome outcome = Batch(*engine, "A");
  EXPECT_EQ(outcome.kind, CommitOutcome::Kind::kRolledBack);
  EXPECT_EQ(outcome.reason, "the run was stopped while another program's read transaction on it had not ended");
  EXPECT_EQ(clock_.Now() - started, 5ms) << "one look at the reader";
  reader.End();
  EXPECT_EQ(testing::QueryRows(database_, "SELECT count(*) FROM [OriginalCourse]"), std::vector<std::string>{"0"});
}

// A database that could not be opened fails every writer at once with the
// same text for five seconds, then is tried again.
TEST_F(SqliteWaitsTest, ADatabaseThatCouldNotBeOpenedIsTriedAgainFiveSecondsLater) {
  DatabaseSettings settings;
  EXPECT_EQ(settings.reopen_delay, 5s);
  settings.clock = &clock_;
  CourseDatabases databases(settings);
  const std::string later = dir_.Path("later.db");
  std::string first;
  try {
    databases.Connect(later);
    FAIL() << "opened a database that is not there";
  } catch (const DatabaseError& error) {
    first = error.Description();
  }
  testing::CreateCourseDatabase(later);
  clock_.Advance(4999ms);
  try {
    databases.Connect(later);
    FAIL() << "tried again within the delay";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.Description(), first);
  }
  clock_.Advance(1ms);
  EXPECT_NO_THROW(databases.Connect(later));
  EXPECT_EQ(clock_.TakeSleeps(), Durations{});
}

}  // namespace
}  // namespace quorvane
