// What Session reports lost, and when it commits durably, against an engine
// whose commits and statements end as each case scripts them.
#include <gtest/gtest.h>

#include <algorithm>

#include "database/Session.h"
#include "support/ScriptedEngine.h"

namespace quorvane {
namespace {

using testing::ScriptedEngine;
using Lines = std::vector<std::string>;
using Kind = CommitOutcome::Kind;

constexpr std::string_view kColumns[] = {"[CourseID]"};
// Each insert in these tests uses this one statement with no values; how an insert ends comes from
// the case's script, not from the statement.
const Statement kInsert{Statement::Kind::kInsert, "[Course]", kColumns, {}};

// One block as the test loop plays it: `inserts` calls of Insert, then one EndOfBlock. With 0
// inserts the block ends without having added a row.
struct Block {
  std::string id;
  int inserts = 1;
  bool failed = false;  // its own text names it
};

// Flattens a loss into one line that a case can spell out: kind in doubt, reason "broke" and
// blocks A and B give "in doubt: broke: A B". A kind other than kInDoubt reads as "rolled back".
std::string Shown(const Loss& loss) {
  std::string text = loss.kind == Kind::kInDoubt ? "in doubt: " : "rolled back: ";
  text += loss.reason + ":";
  for (const BlockRef& block : loss.blocks) text += " " + block.id;
  return text;
}

DatabaseError Lost(const std::string& reason, DatabaseError::Kind kind) { return DatabaseError(reason, 0, kind); }

constexpr auto kOneBatch = std::chrono::hours(1);   // nothing is due by the clock
constexpr std::chrono::milliseconds kEveryBlock{0};  // everything is due at once

// `losses` holds the expected Shown lines in the order they are reported, and `last_step` the
// expected final entry of the engine's log.
struct Case {
  const char* name;
  ScriptedEngine::Script script;
  std::chrono::milliseconds batch_duration;
  std::vector<Block> blocks;
  Lines losses;
  std::string last_step = "commit durable";
};

// Gives each block its own transaction on an engine that does not lock the database. Commits can
// then succeed without being durable yet, so a later doubt reaches back: A and B committed, C in
// doubt, and all three are named.
Case PerBlock(Case c) {
  c.script.locks_database = false;
  c.script.transaction_per_block = true;
  return c;
}

TEST(SessionTest, LossesNameExactlyTheBlocksWhoseRowsMayBeGone) {
  const CommitOutcome committed{};
  const auto in_doubt = [](std::string reason) { return CommitOutcome{Kind::kInDoubt, std::move(reason)}; };
  const auto rolled_back = [](std::string reason) { return CommitOutcome{Kind::kRolledBack, std::move(reason)}; };
  // An empty optional in a script's `inserts` stands for an insert that succeeds.
  const std::optional<DatabaseError> ok;
  // Scripted results are used up in order. With inserts ok, ok, ok, Lost and blocks A, B, C of two
  // inserts, A and B take the first two, C's first insert succeeds and its second throws. D finds
  // no scripted result left, and no loss is expected of it.
  const Case cases[] = {
      {"a batch that rolls back names every block of it",
       {.commits = {rolled_back("disk full")}}, kOneBatch, {{"A"}, {"B"}, {"C"}}, {"rolled back: disk full: A B C"}},
      {"a batch whose commit is in doubt names every block of it",
       {.commits = {in_doubt("broke")}}, kOneBatch, {{"A"}, {"B"}, {"C"}}, {"in doubt: broke: A B C"}},
      {"a block that added no row is never named",
       {.commits = {rolled_back("disk full")}}, kOneBatch, {{"A"}, {"B", 0}, {"C"}}, {"rolled back: disk full: A C"}},
      {"batches committed durably are not named by a later one's loss",
       {.commits = {committed, in_doubt("broke")}}, kEveryBlock, {{"A"}, {"B"}}, {"in doubt: broke: B"}},
      PerBlock({"commits not yet durable go with a commit in doubt",
                {.commits = {committed, committed, in_doubt("broke")}}, kOneBatch, {{"A"}, {"B"}, {"C"}},
                {"in doubt: broke: A B C"}, "commit"}),  // nothing is left to make durable
      PerBlock({"a commit that rolls back names its own block only",
                {.commits = {committed, rolled_back("deadlock")}}, kOneBatch, {{"A"}, {"B"}},
                {"rolled back: deadlock: B"}}),
      PerBlock({"the run ends with a durable commit, which makes the commits before it durable",
                {}, kOneBatch, {{"A"}, {"B"}}, {}}),
      PerBlock({"a durable commit at every block leaves nothing for a later doubt",
                {.commits = {committed, committed, in_doubt("broke")}}, kEveryBlock, {{"A"}, {"B"}, {"C"}},
                {"in doubt: broke: C"}}),
      {"a transaction the engine lost names its batch at once and the block in progress at its end",
       {.inserts = {ok, ok, ok, Lost("gone", DatabaseError::Kind::kTransactionLost)}}, kOneBatch,
       {{"A"}, {"B"}, {"C", 2}, {"D"}}, {"rolled back: gone: A B", "rolled back: gone: C"}},
      {"a block that fails with its own text is not named again",
       {.inserts = {ok, ok, ok, Lost("gone", DatabaseError::Kind::kTransactionLost)}}, kOneBatch,
       {{"A"}, {"B"}, {"C", 2, true}, {"D"}}, {"rolled back: gone: A B"}},
      PerBlock({"a broken connection puts the commits not yet durable in doubt",
                {.inserts = {ok, ok, Lost("broke", DatabaseError::Kind::kConnectionLost)}}, kOneBatch,
                {{"A"}, {"B"}, {"C", 1, true}, {"D"}}, {"in doubt: broke: A B"}}),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both lists are declared before the session, so they outlive it: the engine logs its steps to
    // one and the callback holds a reference to the other.
    Lines log;
    Lines losses;
    SessionSettings settings;
    // Both durations get the same value, so neither one alone can make a commit due earlier or
    // later than the case intends.
    settings.batch_duration = settings.lock_duration = c.batch_duration;
    Session session(std::make_unique<ScriptedEngine>(c.script, log), settings,
                    [&](const Loss& loss) { losses.push_back(Shown(loss)); });
    std::size_t line = 1;
    for (const Block& block : c.blocks) {
      for (int i = 0; i < block.inserts; ++i) {
        try {
          session.Insert(kInsert, {});
        } catch (const DatabaseError&) {
          break;  // as a writer does: its block fails with the error's text
        }
      }
      // `failed` comes from the case, not from the catch above. Block {"C", 2} throws but ends
      // with false, so Session has to name it; {"C", 2, true} ends with true and must be left out.
      session.EndOfBlock({.original_course = false, .line = line, .id = block.id, .failed = block.failed});
      line += 4;
    }
    // Under kOneBatch a shared batch is committed only here, so its losses can be compared only
    // after this call.
    session.EndOfRun();
    EXPECT_EQ(losses, c.losses);
    // Stops the test on an empty log, where back() would be undefined behaviour.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), c.last_step) << "what was committed is durable at the end";
  }
}

// A batch full for the engine's memory commits at its block's end and
// tells the engine so (SQLite then takes the lock back at once), until its
// time is up: then the commit ends the batch, and other programs get a turn.
TEST(SessionTest, AFullBatchCommitsForMemoryUntilItsTimeIsUp) {
  struct FullCase {
    const char* name;
    bool full;
    std::chrono::milliseconds batch_duration;
    Lines log;
  };
  // When full, each block's end commits, so "A" and "B" each have their own "begin" and the end of
  // the run adds no step. With room and time left, one transaction holds both inserts until
  // EndOfRun.
  const FullCase cases[] = {
      {"full, time left", true, kOneBatch,
       {"begin", "insert", "commit durable", "for memory", "begin", "insert", "commit durable", "for memory"}},
      {"full, time up", true, kEveryBlock, {"begin", "insert", "commit durable", "begin", "insert", "commit durable"}},
      {"room left, time left", false, kOneBatch, {"begin", "insert", "insert", "commit durable"}},
  };
  for (const FullCase& c : cases) {
    SCOPED_TRACE(c.name);
    Lines log;
    SessionSettings settings;
    settings.batch_duration = settings.lock_duration = c.batch_duration;
    // No commit is scripted to fail here, so no loss callback is passed.
    Session session(std::make_unique<ScriptedEngine>(ScriptedEngine::Script{.transaction_full = c.full}, log),
                    settings, {});
    for (const std::string_view id : {"A", "B"}) {
      session.Insert(kInsert, {});
      session.EndOfBlock({.id = id});
    }
    session.EndOfRun();
    EXPECT_EQ(log, c.log);
  }
}

TEST(SessionTest, DryRunCommitsNothingAndNamesNothing) {
  Lines log;
  Lines losses;
  SessionSettings settings;
  settings.dry_run = true;
  // Makes a commit due at every block, so the single "begin" expected below shows that a dry run
  // holds its transaction open even then.
  settings.batch_duration = settings.lock_duration = kEveryBlock;
  Session session(std::make_unique<ScriptedEngine>(ScriptedEngine::Script{}, log), settings,
                  [&](const Loss& loss) { losses.push_back(Shown(loss)); });
  for (const std::string_view id : {"A", "B"}) {
    session.Insert(kInsert, {});
    session.EndOfBlock({.id = id});
  }
  session.EndOfRun();
  EXPECT_EQ(losses, Lines{});
  EXPECT_EQ(std::count(log.begin(), log.end(), "begin"), 1) << "one transaction for the whole dry run";
  // Matching by prefix counts both "commit" and "commit durable".
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& step) { return step.starts_with("commit"); }),
            0);
  EXPECT_EQ(log.back(), "rollback");
}

}  // namespace
}  // namespace quorvane
