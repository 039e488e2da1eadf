#pragma once

#include <chrono>
#include <cstddef>

#include "common/Clock.h"
#include "database/Engine.h"

namespace quorvane {

// How a block's end commits the open transaction: not yet, at the batch's
// end (durably or not), or for the engine's memory: durably, and the batch
// goes on.
enum class BlockEndCommit { kNone, kNotDurable, kDurable, kForMemory };

// When the work of one database is committed, and whether durably, by the
// engine's facts and the clock: every block on a server that many loads
// share, durably once `batch_duration` has passed since the last durable
// commit; a batch of blocks elsewhere, for at most `batch_duration`, or
// `lock_duration` where it holds the whole database locked, or until the
// engine's transaction is full. Blocks queued to be stored together are
// flushed by count, bytes and `batch_duration`.
class CommitPolicy {
 public:
  CommitPolicy(Engine& engine, std::chrono::milliseconds batch_duration,
               std::chrono::milliseconds lock_duration, Clock& clock);

  // Whether the transaction about to begin goes on with the batch before
  // it, committed for memory; asked once before each, which then begins:
  // TransactionBegun.
  bool BatchGoesOn();
  void TransactionBegun(bool batch_goes_on);
  BlockEndCommit AtBlockEnd() const;
  // Whether a commit before the program waits is durable.
  bool DurableBeforeWait() const { return engine_.LocksDatabase() || DurableDue(); }
  bool DurableDue() const;
  // The open transaction is being committed; `for_memory`: as AtBlockEnd
  // said, for the engine's memory.
  void Committed(bool for_memory = false);
  void Durable() { last_durable_ = clock_.Now(); }

  // A block was queued (BlockStore) while `queued_bytes` of values wait:
  // whether the queue is due to be flushed.
  bool Queued(std::size_t queued_bytes);
  void Flushed() { queued_blocks_ = 0; }

 private:
  const Engine& engine_;
  Clock& clock_;
  FullTransactions* full_;  // the engine's, or null
  std::chrono::milliseconds batch_duration_;
  // That of a batch: lock_duration where the engine locks the database.
  std::chrono::milliseconds batch_length_;
  // Since the lock was last taken after other programs had their turn.
  Clock::TimePoint batch_started_;
  // The last commit was for the engine's memory: the next batch goes on
  // within the time of the one before.
  bool holding_on_ = false;
  Clock::TimePoint last_durable_;
  std::size_t queued_blocks_ = 0;
  Clock::TimePoint first_queued_;
};

}  // namespace quorvane
