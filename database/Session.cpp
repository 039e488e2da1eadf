#include "database/Session.h"

#include <algorithm>
#include <thread>

namespace quorvane {

void BlockList::Add(const BlockEnd& block) {
  ids_.append(block.id);
  entries_.push_back({block.original_course, block.line, ids_.size()});
}

void BlockList::Add(const BlockList& blocks) {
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

Session::Session(std::unique_ptr<Engine> engine, const SessionSettings& settings, LossHandler on_loss)
    : engine_(std::move(engine)),
      settings_(settings),
      on_loss_(std::move(on_loss)),
      last_durable_(std::chrono::steady_clock::now()) {}

Session::~Session() = default;

void Session::BeginIfNone() {
  if (transaction_) return;
  const bool holding_on = holding_on_;
  holding_on_ = false;
  if (engine_->LocksDatabase() && last_commit_ && !holding_on) {
    // Taking the lock back at once after a commit would leave a program
    // that waits for it no chance to get in before its busy timeout.
    const auto since_commit = std::chrono::steady_clock::now() - *last_commit_;
    if (since_commit < settings_.turn_for_others) std::this_thread::sleep_for(settings_.turn_for_others - since_commit);
  }
  transaction_.emplace(*engine_);
  ++batches_begun_;
  block_added_rows_ = false;
  // A batch that goes on holding the lock goes on counting its time.
  if (!holding_on) batch_started_ = std::chrono::steady_clock::now();
}

std::size_t Session::Select(const Statement& statement, std::span<const Parameter> selection,
                            std::vector<ColumnText>& rows) {
  Flush();
  BeginIfNone();
  return Watched([&] { return engine_->Select(statement, selection, rows); });
}

void Session::Insert(const Statement& statement, std::span<const Parameter> values) {
  Flush();
  BeginIfNone();
  Watched([&] { engine_->Insert(statement, values); });
  block_added_rows_ = true;
}

bool Session::MayStoreAtOnce() const { return settings_.blocks_at_once && !settings_.dry_run && !transaction_; }

std::optional<bool> Session::StoreOriginalCourse(const OriginalCourseRow& row) {
  Flush();
  if (!MayStoreAtOnce()) return std::nullopt;
  const bool durable = DurableDue();
  FlushTexts();
  const std::optional<bool> added = Watched([&] { return engine_->StoreOriginalCourse(row, durable); });
  if (added && *added) StoredAtOnce(durable);
  return added;
}

std::optional<CourseBlockOutcome> Session::StoreCourseBlock(const CourseBlockRows& block) {
  Flush();
  if (!MayStoreAtOnce()) return std::nullopt;
  const bool durable = DurableDue();
  FlushTexts();
  const std::optional<CourseBlockOutcome> outcome = Watched([&] { return engine_->StoreCourseBlock(block, durable); });
  if (outcome && outcome->rows_added) StoredAtOnce(durable);
  return outcome;
}

namespace {

// A flush is due at this many queued blocks or bytes of values: more gains
// little per round trip, and the answers would wait longer.
constexpr std::size_t kBlocksPerFlush = 2000;
constexpr std::size_t kBytesPerFlush = 16 << 20;

}  // namespace

void Session::Queued(AnswerDone done) {
  if (queued_blocks_++ == 0) first_queued_ = std::chrono::steady_clock::now();
  pending_.push_back({std::move(done), {}});
  if (queued_blocks_ >= kBlocksPerFlush || engine_->QueuedBytes() >= kBytesPerFlush ||
      std::chrono::steady_clock::now() - first_queued_ >= settings_.batch_duration) {
    Flush();
  }
}

void Session::Later(std::function<void()> action) {
  if (!Pending()) {
    action();
  } else {
    pending_.push_back({{}, std::move(action)});
  }
}

void Session::Flush() {
  // While answers are handed out, a block that goes row by row after all
  // must see the blocks before it only: those after it wait.
  if (walking_) return;
  while (!pending_.empty()) {
    const bool durable = DurableDue();
    FlushTexts();
    const FlushOutcome flushed = engine_->Flush(durable);
    HandOut(flushed, durable);
  }
  queued_blocks_ = 0;
}

void Session::HandOut(const FlushOutcome& flushed, bool durable) {
  const bool in_doubt = flushed.commit.kind == CommitOutcome::Kind::kInDoubt;
  // An engine that answers nothing leaves its blocks to the writers' row by
  // row way, rather than to a flush without end.
  static const QueuedAnswer kNotStored;
  const bool none = flushed.answers.empty();
  std::size_t next = 0;
  walking_ = true;
  struct WalkEnd {
    bool& walking;
    ~WalkEnd() { walking = false; }
  } walk_end{walking_};
  while (!pending_.empty()) {
    if (pending_.front().block && !none && next == flushed.answers.size()) break;
    PendingStep step = std::move(pending_.front());
    pending_.pop_front();
    if (!step.block) {
      step.action();
      continue;
    }
    const QueuedAnswer& answer = none ? kNotStored : flushed.answers[next];
    ++next;
    if (answer.error) {
      Broke(*answer.error);
    } else if (answer.stored && (answer.original_added || answer.course.rows_added)) {
      // Blocks of a commit in doubt are named once their texts are out.
      StoredAtOnce(durable && !in_doubt);
    }
    step.block(answer);
  }
  walking_ = false;
  if (in_doubt) Lose(CommitOutcome::Kind::kInDoubt, flushed.commit.reason, not_durable_);
}

void Session::StoredAtOnce(bool durable) {
  if (durable) {
    Durable();
  } else {
    block_not_durable_ = true;
  }
}

void Session::Durable() {
  block_not_durable_ = false;
  not_durable_.Clear();
  last_durable_ = std::chrono::steady_clock::now();
}

void Session::Broke(const DatabaseError& error) {
  const auto kind = error.GetKind();
  if (kind == DatabaseError::Kind::kTransactionLost) TransactionLost(error.Description());
  if (kind != DatabaseError::Kind::kTransactionLost && kind != DatabaseError::Kind::kConnectionLost) return;
  // Commits that the server had not made durable may be gone with it, if
  // it crashed rather than dropped the connection.
  Lose(CommitOutcome::Kind::kInDoubt, error.Description(), not_durable_);
}

bool Session::DurableDue() const {
  return std::chrono::steady_clock::now() - last_durable_ >= settings_.batch_duration;
}

void Session::EndOfBlock(const BlockEnd& block) {
  if (block_not_durable_) {
    not_durable_.Add(block);
    block_not_durable_ = false;
  }
  if (block_loss_) {
    Loss loss = std::move(*block_loss_);
    block_loss_.reset();
    loss.blocks.push_back({block.original_course, block.line, std::string(block.id)});
    if (on_loss_ && !block.failed) on_loss_(loss);
  }
  if (!transaction_) return;
  if (block_added_rows_) uncommitted_.Add(block);
  block_added_rows_ = false;
  if (settings_.dry_run) return;
  if (engine_->TransactionPerBlock()) {
    Commit(DurableDue());
  } else if (std::chrono::steady_clock::now() - batch_started_ >= settings_.batch_duration) {
    Commit(/*durable=*/true);
  } else if (engine_->TransactionFull()) {
    // Committed for the engine's memory, not for other programs: the lock
    // is taken back at once, and the time left goes to the next batch.
    Commit(/*durable=*/true);
    holding_on_ = engine_->LocksDatabase();
  }
}

void Session::CommitNow() {
  Flush();
  if (!transaction_ || settings_.dry_run) return;
  Commit(engine_->LocksDatabase() || DurableDue());
}

void Session::EndOfRun() {
  Flush();
  if (settings_.dry_run) {
    transaction_.reset();
    return;
  }
  if (transaction_) {
    Commit(/*durable=*/true);
  } else if (!not_durable_.Empty() || block_not_durable_) {
    // An empty transaction committed durably makes the commits before it
    // durable too.
    transaction_.emplace(*engine_);
    Commit(/*durable=*/true);
  }
}

void Session::Commit(bool durable) {
  // Rows of the block in progress go with the commit as well: the program
  // is about to wait in its middle.
  const bool partial_block = block_added_rows_;
  block_added_rows_ = false;
  holding_on_ = false;
  FlushTexts();
  const CommitOutcome outcome = transaction_->Commit(durable);
  transaction_.reset();
  last_commit_ = std::chrono::steady_clock::now();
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
  Lose(outcome.kind, outcome.reason, uncommitted_,
       outcome.kind == CommitOutcome::Kind::kInDoubt ? &not_durable_ : nullptr);
}

void Session::TransactionLost(const std::string& reason) {
  if (block_added_rows_) block_loss_ = Loss{CommitOutcome::Kind::kRolledBack, reason, {}};
  block_added_rows_ = false;
  if (transaction_) transaction_->Release();
  transaction_.reset();
  Lose(CommitOutcome::Kind::kRolledBack, reason, uncommitted_);
}

void Session::Lose(CommitOutcome::Kind kind, const std::string& reason, BlockList& blocks, BlockList* before) {
  std::vector<BlockRef> refs = blocks.Refs(before);
  blocks.Clear();
  if (before != nullptr) before->Clear();
  if (refs.empty() || !on_loss_) return;
  on_loss_(Loss{kind, reason, std::move(refs)});
}

std::uint64_t Session::LockedBatch() const {
  return transaction_ && engine_->LocksDatabase() ? batches_begun_ : 0;
}

bool Session::AllColumnsFound(std::string_view table) const {
  return std::find(all_columns_found_.begin(), all_columns_found_.end(), table) != all_columns_found_.end();
}

void Session::NoteAllColumnsFound(std::string_view table) {
  if (!AllColumnsFound(table)) all_columns_found_.emplace_back(table);
}

}  // namespace quorvane
