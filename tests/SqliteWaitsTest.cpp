// What an SQLite load waits for, timed on a clock the test drives: the turn
// it leaves other programs between batches, and its wait for other
// programs' readers, with the notice after five seconds and the end after
// a minute in all. The other programs are real; only the time is the
// test's, so every wait shows as an exact value and none is slept.
#include <gtest/gtest.h>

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

  std::unique_ptr<Engine> Open(SqliteReaderWait reader_wait = {}) {
    return OpenSqliteEngine(database_, 5000ms, SqliteAccess::kReadWrite, std::move(reader_wait), 150ms, clock_);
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
  SqliteReaderWait wait{.notice = [&](std::string_view text) {
    EXPECT_EQ(text, "Another program's read transaction on the course database " + database_ +
                        " has not ended; the load waits for it to end, for at most 60 s, and other programs can read "
                        "the database meanwhile.");
    notices.push_back(clock_.Elapsed());
    return true;
  }, .flush_texts = {}};
  EXPECT_EQ(wait.notice_after, 5s);
  EXPECT_EQ(wait.at_most, 60s);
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
