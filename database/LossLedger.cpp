/*
 * Tracks blocks from the open transaction to durable storage and tells the loss handler when their
 * rows go. BlockEnded files a block in uncommitted_; a commit moves that list to not_durable_ or,
 * when durable, empties both. A block in progress has given no ID yet, so flags and a pending Loss
 * stand for it until BlockEnded.
 */
#include "database/LossLedger.h"

namespace quorvane {

void BlockList::Add(const EndedBlock& block) {
  ids_.append(block.id);
  // An entry starts where the one before ends: IDs "ab" and "cde" give ends 2 and 5.
  entries_.push_back({block.original_course, block.line, ids_.size()});
}

void BlockList::Add(const BlockList& blocks) {
  // Taken before the append: with 4 bytes already here, the added ends 2 and 5 become 6 and 9.
  const std::size_t offset = ids_.size();
  ids_.append(blocks.ids_);
  for (Entry entry : blocks.entries_) {
    entry.id_end += offset;
    entries_.push_back(entry);
  }
}

void BlockList::AppendTo(std::vector<BlockRef>& refs) const {
  std::size_t id_begin = 0;
  for (const Entry& entry : entries_) {
    refs.push_back({entry.original_course, entry.line, ids_.substr(id_begin, entry.id_end - id_begin)});
    id_begin = entry.id_end;
  }
}

std::vector<BlockRef> BlockList::Refs(const BlockList* before) const {
  std::vector<BlockRef> refs;
  if (before != nullptr) before->AppendTo(refs);
  AppendTo(refs);
  return refs;
}

void LossLedger::Durable() {
  block_not_durable_ = false;
  not_durable_.Clear();
}

void LossLedger::BlockEnded(const EndedBlock& block) {
  if (block_not_durable_) {
    not_durable_.Add(block);
    block_not_durable_ = false;
  }
  if (block_loss_) {
    // Moved out and reset first, so a failed block's loss is dropped too and cannot pass to the
    // next block.
    Loss loss = std::move(*block_loss_);
    block_loss_.reset();
    loss.blocks.push_back({block.original_course, block.line, std::string(block.id)});
    if (on_loss_ && !block.failed) on_loss_(loss);
  }
  // Outside a transaction no block has rows in one.
  if (block_added_rows_) uncommitted_.Add(block);
  block_added_rows_ = false;
}

void LossLedger::Committed(const CommitOutcome& outcome, bool durable) {
  // Rows of the block in progress go with the commit as well: the program
  // is about to wait in its middle.
  const bool partial_block = block_added_rows_;
  block_added_rows_ = false;
  if (outcome.kind == CommitOutcome::Kind::kCommitted) {
    if (durable) {
      uncommitted_.Clear();
      Durable();
    } else {
      not_durable_.Add(uncommitted_);
      uncommitted_.Clear();
      // Rows of the block in progress went too: it is named at its end.
      block_not_durable_ = block_not_durable_ || partial_block;
    }
    return;
  }
  if (partial_block) block_loss_ = Loss{outcome.kind, outcome.reason, {}};
  // Doubt about this commit extends to the earlier non-durable ones; a plain rollback leaves
  // not_durable_ alone.
  Lose(outcome.kind, outcome.reason, uncommitted_,
       outcome.kind == CommitOutcome::Kind::kInDoubt ? &not_durable_ : nullptr);
}

void LossLedger::TransactionLost(const std::string& reason) {
  if (block_added_rows_) block_loss_ = Loss{CommitOutcome::Kind::kRolledBack, reason, {}};
  block_added_rows_ = false;
  Lose(CommitOutcome::Kind::kRolledBack, reason, uncommitted_);
}

void LossLedger::NotDurableInDoubt(const std::string& reason) {
  Lose(CommitOutcome::Kind::kInDoubt, reason, not_durable_);
}

void LossLedger::Lose(CommitOutcome::Kind kind, const std::string& reason, BlockList& blocks, BlockList* before) {
  // The refs hold copies of the IDs, so they outlast the clearing, which happens even without a
  // handler.
  std::vector<BlockRef> refs = blocks.Refs(before);
  blocks.Clear();
  if (before != nullptr) before->Clear();
  if (refs.empty() || !on_loss_) return;
  on_loss_(Loss{kind, reason, std::move(refs)});
}

}  // namespace quorvane
