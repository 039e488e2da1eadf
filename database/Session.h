#pragma once

#include <chrono>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/BlockStore.h"
#include "database/DatabaseError.h"
#include "database/Engine.h"

namespace quorvane {

struct SessionSettings {
  // How long one batch of blocks may hold a database that a transaction
  // locks whole; other programs wait for at most about this long.
  std::chrono::milliseconds batch_duration{1000};
  // How long such a database is left alone after each batch, so that a
  // program waiting for it gets in: longer than the 100 ms between the
  // tries of SQLite's standard busy handler.
  std::chrono::milliseconds turn_for_others{150};
  // Never commit: the run's work is rolled back at its end.
  bool dry_run = false;
  // Lets an engine store whole blocks its own way; off, every block goes
  // row by row. The rows and texts are the same either way.
  bool blocks_at_once = true;
};

// A block of the definition file, as a loss names it.
struct BlockRef {
  bool original_course = false;
  std::size_t line = 0;
  std::string id;
};

// A block as its end is told; the ID is the caller's.
struct BlockEnd {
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
  void Add(const BlockEnd& block);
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

// One course database for the run: its engine, and the batching of its
// work into transactions, which is the same for every engine. Work is
// committed only at block ends (or before the program waits for input or
// output, so that no lock is held meanwhile), so a crash never leaves a
// block half stored unless the program had to wait in its middle.
class Session {
 public:
  Session(std::unique_ptr<Engine> engine, const SessionSettings& settings, LossHandler on_loss);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Statements, inside the batch's transaction (begun when none is open).
  std::size_t Select(const Statement& statement, std::span<const Parameter> selection,
                     std::vector<ColumnText>& rows);
  void Insert(const Statement& statement, std::span<const Parameter> values);

  // A whole block queued to be stored with others, between transactions;
  // see BlockStore. `done` hears its answer once the queue is flushed, in
  // queue order. False when the engine does not queue it: the caller stores
  // it row by row, which flushes the queue first.
  using AnswerDone = std::function<void(const QueuedAnswer& answer)>;
  // `make_done` makes the `done`, only for a block that is queued: most
  // engines queue none, and a `done` holds a copy of the block.
  template <class MakeDone>
  bool QueueOriginalCourse(const OriginalCourseValues& block, MakeDone&& make_done) {
    if (!MayStoreAtOnce() || !blocks_->QueueOriginalCourse(block)) return false;
    Queued(make_done());
    return true;
  }
  template <class MakeDone>
  bool QueueCourseBlock(const CourseBlockValues& block, MakeDone&& make_done) {
    if (!MayStoreAtOnce() || !blocks_->QueueCourseBlock(block)) return false;
    Queued(make_done());
    return true;
  }
  // Whether blocks wait in the queue.
  bool Pending() const { return !pending_.empty() && !walking_; }
  // Runs `action` now or, while blocks wait, after the `done` of each, so
  // that what the program does meanwhile keeps its place among their
  // answers.
  void Later(std::function<void()> action);
  // Stores the queued blocks and hands out their answers, with the actions
  // between them, in order. Every statement, commit and wait flushes first.
  void Flush();

  // The block whose rows the statements since the last block end stored
  // has ended: commits once the batch is due.
  void EndOfBlock(const BlockEnd& block);
  // Commits what is open now: the program is about to wait.
  void CommitNow();
  // Commits everything durably, or in a dry run rolls it back.
  void EndOfRun();

  // While the batch's transaction locks the whole database, a number that
  // no other batch of this session has had; 0 otherwise. A row seen during
  // it is still there while the number lasts.
  std::uint64_t LockedBatch() const;

  std::size_t MaxTextLength() const { return engine_->MaxTextLength(); }
  std::vector<std::string_view> UnguardedKeys(std::span<const TableKey> keys) {
    return engine_->LocksDatabase() ? std::vector<std::string_view>{} : engine_->UnguardedKeys(keys);
  }

  // Record sets note here that a selection of every bound column of
  // `table` succeeded, so that later ones may select fewer columns and
  // still fail as a full selection would where a column is missing.
  bool AllColumnsFound(std::string_view table) const;
  void NoteAllColumnsFound(std::string_view table);

 private:
  void BeginIfNone();
  void Commit(bool durable);
  bool DurableDue() const;
  // The engine rolled the open transaction back on its own.
  void TransactionLost(const std::string& reason);
  // A statement met `error`: a lost transaction or connection is reported.
  void Broke(const DatabaseError& error);
  // Runs an engine call, reporting what a DatabaseError it throws broke.
  template <class Call>
  decltype(auto) Watched(Call&& call) {
    try {
      return call();
    } catch (const DatabaseError& error) {
      Broke(error);
      throw;
    }
  }
  bool MayStoreAtOnce() const;
  void Queued(AnswerDone done);
  // Hands out `flushed`'s answers to the first pending steps, with the
  // actions between them, and removes them.
  void HandOut(const FlushOutcome& flushed, bool durable);
  void StoredAtOnce(bool durable);
  void Durable();
  // Loses the blocks of `blocks`, after those of `before`, and clears both.
  void Lose(CommitOutcome::Kind kind, const std::string& reason, BlockList& blocks, BlockList* before = nullptr);

  std::unique_ptr<Engine> engine_;
  BlockStore* blocks_;  // the engine's, or null
  SessionSettings settings_;
  LossHandler on_loss_;
  std::optional<TransactionGuard> transaction_;
  std::uint64_t batches_begun_ = 0;
  bool block_added_rows_ = false;         // the current block, in the open transaction
  BlockList uncommitted_;                 // ended blocks whose rows the open transaction holds
  // Rows of the block in progress that were lost: named at its end.
  std::optional<Loss> block_loss_;
  bool block_not_durable_ = false;     // rows of the current block were committed, not durably
  BlockList not_durable_;              // blocks committed since the last durable commit
  // Since the lock was last taken after other programs had their turn.
  std::chrono::steady_clock::time_point batch_started_;
  // The last commit was for the engine's memory: the next batch begins at
  // once, within the time of the one before.
  bool holding_on_ = false;
  std::chrono::steady_clock::time_point last_durable_;
  std::optional<std::chrono::steady_clock::time_point> last_commit_;
  std::vector<std::string> all_columns_found_;
  // Queued blocks' `done`s and the actions after them, in order: an entry
  // has one of the two.
  struct PendingStep {
    AnswerDone block;
    std::function<void()> action;
  };
  std::deque<PendingStep> pending_;
  // The steps' answers are being handed out: what they do runs at once.
  bool walking_ = false;
  std::size_t queued_blocks_ = 0;
  std::chrono::steady_clock::time_point first_queued_;
};

}  // namespace quorvane
