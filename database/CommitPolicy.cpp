#include "database/CommitPolicy.h"

namespace quorvane {
namespace {

// A flush is due at this many queued blocks or bytes of values: more gains
// little per round trip, and the answers would wait longer.
constexpr std::size_t kBlocksPerFlush = 2000;
constexpr std::size_t kBytesPerFlush = 16 << 20;

}  // namespace

CommitPolicy::CommitPolicy(Engine& engine, std::chrono::milliseconds batch_duration,
                           std::chrono::milliseconds lock_duration, Clock& clock)
    : engine_(engine),
      clock_(clock),
      full_(engine.Full()),
      batch_duration_(batch_duration),
      batch_length_(engine.LocksDatabase() ? lock_duration : batch_duration),
      last_durable_(clock_.Now()) {}

bool CommitPolicy::BatchGoesOn() {
  const bool goes_on = holding_on_;
  holding_on_ = false;
  return goes_on;
}

void CommitPolicy::TransactionBegun(bool batch_goes_on) {
  // A batch that goes on holding the lock goes on counting its time.
  if (!batch_goes_on) batch_started_ = clock_.Now();
}

BlockEndCommit CommitPolicy::AtBlockEnd() const {
  if (engine_.Scope() == TransactionScope::kBlock) {
    return DurableDue() ? BlockEndCommit::kDurable : BlockEndCommit::kNotDurable;
  }
  if (clock_.Now() - batch_started_ >= batch_length_) return BlockEndCommit::kDurable;
  // Committed for the engine's memory, not for other programs: the lock is
  // taken back at once, and the time left goes to the next batch.
  if (full_ != nullptr && full_->TransactionFull()) return BlockEndCommit::kForMemory;
  return BlockEndCommit::kNone;
}

bool CommitPolicy::DurableDue() const {
  return clock_.Now() - last_durable_ >= batch_duration_;
}

void CommitPolicy::Committed(bool for_memory) { holding_on_ = for_memory && engine_.LocksDatabase(); }

bool CommitPolicy::Queued(std::size_t queued_bytes) {
  const auto now = clock_.Now();
  if (queued_blocks_++ == 0) first_queued_ = now;
  return queued_blocks_ >= kBlocksPerFlush || queued_bytes >= kBytesPerFlush ||
         now - first_queued_ >= batch_duration_;
}

}  // namespace quorvane
