// When a block's end commits, timed on a clock the test drives: the batch's
// length, where it holds the database or not, a commit for memory that lets
// the batch go on, a server's durable commits, and the flushes of queued
// blocks. Every value is exact; nothing here waits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/CommitPolicy.h"
#include "support/ManualClock.h"
#include "support/ScriptedEngine.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::ScriptedEngine;

constexpr auto kBatch = 1000ms;
constexpr auto kLock = 2000ms;

const char* Name(BlockEndCommit commit) {
  switch (commit) {
    case BlockEndCommit::kNone: return "none";
    case BlockEndCommit::kNotDurable: return "not durable";
    case BlockEndCommit::kDurable: return "durable";
    case BlockEndCommit::kForMemory: return "for memory";
  }
  return "?";
}

// A step of a timeline: the clock moves on by `after`, then a block ends
// (and is committed as the policy says, a new transaction beginning at
// once), or with `full` the engine's transaction is full at that end.
struct Step {
  Clock::Duration after;
  const char* expected;
  bool full = false;
};

struct TimelineCase {
  const char* name;
  bool locks_database;
  bool transaction_per_block;
  std::vector<Step> steps;
};

TEST(CommitPolicyTest, BlockEndsCommitWhenTheBatchsTimeIsUp) {
  const TimelineCase cases[] = {
      {"a database locked whole holds its batch for the lock duration",
       true, false, {{0ms, "none"}, {1999ms, "none"}, {1ms, "durable"}, {1999ms, "none"}, {1ms, "durable"}}},
      {"another batching engine holds it for the batch duration",
       false, false, {{999ms, "none"}, {1ms, "durable"}, {500ms, "none"}, {500ms, "durable"}}},
      {"a block that ends long after the batch began commits it at once",
       true, false, {{10s, "durable"}, {0ms, "none"}}},
      {"a server commits every block, durably once a batch duration has passed since the last durable one",
       false, true, {{0ms, "not durable"}, {999ms, "not durable"}, {1ms, "durable"}, {999ms, "not durable"},
                     {1ms, "durable"}}},
      {"a full transaction commits for memory and the batch goes on counting its time",
       true, false, {{500ms, "none"}, {500ms, "for memory", true}, {999ms, "none"}, {1ms, "durable"}}},
      {"a full transaction whose time is up commits as its batch's end",
       true, false, {{2000ms, "durable", true}, {1999ms, "none"}, {1ms, "durable"}}},
      {"where the database is not locked whole, a commit for memory starts a new batch",
       false, false, {{500ms, "for memory", true}, {999ms, "none"}, {1ms, "durable"}}},
  };
  for (const TimelineCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    ScriptedEngine engine({.locks_database = c.locks_database, .transaction_per_block = c.transaction_per_block},
                          log);
    ManualClock clock;
    CommitPolicy policy(engine, kBatch, kLock, clock);
    policy.TransactionBegun(policy.BatchGoesOn());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      clock.Advance(step.after);
      engine.SetTransactionFull(step.full);
      const BlockEndCommit commit = policy.AtBlockEnd();
      EXPECT_STREQ(Name(commit), step.expected) << "step " << i;
      if (commit == BlockEndCommit::kNone) continue;
      const bool for_memory = commit == BlockEndCommit::kForMemory;
      policy.Committed(for_memory);
      if (commit != BlockEndCommit::kNotDurable) policy.Durable();
      policy.TransactionBegun(policy.BatchGoesOn());
    }
  }
}

TEST(CommitPolicyTest, QueuedBlocksAreFlushedByCountBytesOrTime) {
  std::vector<std::string> log;
  ScriptedEngine engine({.locks_database = false, .transaction_per_block = true}, log);
  ManualClock clock;
  CommitPolicy policy(engine, kBatch, kLock, clock);

  // Time: a batch duration after the first block queued, not after the last.
  EXPECT_FALSE(policy.Queued(0));
  clock.Advance(999ms);
  EXPECT_FALSE(policy.Queued(0));
  clock.Advance(1ms);
  EXPECT_TRUE(policy.Queued(0));
  policy.Flushed();
  EXPECT_FALSE(policy.Queued(0)) << "the time counts from the first block after a flush";

  // Count.
  policy.Flushed();
  int queued = 1;
  while (!policy.Queued(0)) ++queued;
  EXPECT_EQ(queued, 2000);

  // Bytes.
  policy.Flushed();
  EXPECT_FALSE(policy.Queued((16 << 20) - 1));
  EXPECT_TRUE(policy.Queued(16 << 20));
}

TEST(CommitPolicyTest, ACommitBeforeAWaitIsDurableWhereTheDatabaseIsLockedOrADurableOneIsDue) {
  std::vector<std::string> log;
  for (const bool locks : {true, false}) {
    SCOPED_TRACE(locks ? "locked whole" : "row locks");
    ScriptedEngine engine({.locks_database = locks, .transaction_per_block = !locks}, log);
    ManualClock clock;
    CommitPolicy policy(engine, kBatch, kLock, clock);
    EXPECT_EQ(policy.DurableBeforeWait(), locks);
    clock.Advance(kBatch);
    EXPECT_TRUE(policy.DurableBeforeWait());
    policy.Durable();
    EXPECT_EQ(policy.DurableBeforeWait(), locks);
  }
}

}  // namespace
}  // namespace quorvane
