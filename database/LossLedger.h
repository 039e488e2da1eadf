#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/Engine.h"

namespace quorvane {

// A block of the definition file, as a loss names it.
struct BlockRef {
  bool original_course = false;
  std::size_t line = 0;
  std::string id;
};

// A block as its end is told; the ID is the caller's.
struct EndedBlock {
  bool original_course = false;
  std::size_t line = 0;
  std::string_view id;
  // The block ended in failure, and its own text names it: a loss of its
  // rows names it no more.
  bool failed = false;
};

// Blocks that a loss may have to name, kept without an allocation of their
// own: the IDs side by side in one text, and the memory kept when cleared.
// A batch holds thousands of them.
class BlockList {
 public:
  void Add(const EndedBlock& block);
  void Add(const BlockList& blocks);
  bool Empty() const { return entries_.empty(); }
  void Clear() {
    entries_.clear();
    ids_.clear();
  }
  // The blocks, in the order they were added, after `before`'s.
  std::vector<BlockRef> Refs(const BlockList* before = nullptr) const;

 private:
  struct Entry {
    bool original_course;
    std::size_t line;
    std::size_t id_end;  // in ids_
  };
  void AppendTo(std::vector<BlockRef>& refs) const;
  std::vector<Entry> entries_;
  std::string ids_;
};

// Rows that writers had reported as stored are gone (kRolledBack) or may be
// (kInDoubt); `blocks` are exactly the blocks that had stored rows in that
// work. `reason` is the engine's text.
struct Loss {
  CommitOutcome::Kind kind = CommitOutcome::Kind::kRolledBack;
  std::string reason;
  std::vector<BlockRef> blocks;
};
using LossHandler = std::function<void(const Loss& loss)>;

// Which blocks' rows are where: in the open transaction, committed but not
// yet durably, or durable. A commit that fails or is in doubt, a
// transaction the engine lost and a broken connection name exactly the
// blocks whose rows they took; the block in progress is named at its end,
// unless it fails with its own text.
class LossLedger {
 public:
  explicit LossLedger(LossHandler on_loss) : on_loss_(std::move(on_loss)) {}

  // A transaction began.
  void TransactionBegun() { block_added_rows_ = false; }
  // The open transaction holds rows of the block in progress.
  void RowsAdded() { block_added_rows_ = true; }
  void BlockEnded(const EndedBlock& block);
  // The open transaction's commit ended with `outcome`.
  void Committed(const CommitOutcome& outcome, bool durable);
  // The engine rolled the open transaction back on its own.
  void TransactionLost(const std::string& reason);
  // The connection broke: commits that the server had not made durable may
  // be gone with it.
  void NotDurableInDoubt(const std::string& reason);
  // Whether commits wait to be made durable.
  bool AnyNotDurable() const { return !not_durable_.Empty() || block_not_durable_; }

 private:
  void Durable();
  // Loses the blocks of `blocks`, after those of `before`, and clears both.
  void Lose(CommitOutcome::Kind kind, const std::string& reason, BlockList& blocks, BlockList* before = nullptr);

  LossHandler on_loss_;
  bool block_added_rows_ = false;  // the current block, in the open transaction
  BlockList uncommitted_;          // ended blocks whose rows the open transaction holds
  // Rows of the block in progress that were lost: named at its end.
  std::optional<Loss> block_loss_;
  bool block_not_durable_ = false;  // rows of the current block were committed, not durably
  BlockList not_durable_;           // blocks committed since the last durable commit
};

}  // namespace quorvane
