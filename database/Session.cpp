#include "database/Session.h"

#include <algorithm>

namespace quorvane {

Session::Session(std::unique_ptr<Engine> engine, const SessionSettings& settings, LossHandler on_loss,
                 AnswerOrder& order, Clock& clock)
    : engine_(std::move(engine)),
      blocks_(engine_->Blocks()),
      settings_(settings),
      policy_(*engine_, settings.batch_duration, settings.lock_duration, clock),
      ledger_(std::move(on_loss)),
      order_(order) {}

Session::~Session() = default;

void Session::BeginIfNone() {
  if (transaction_) return;
  const bool batch_goes_on = policy_.BatchGoesOn();
  transaction_.emplace(*engine_);
  ++batches_begun_;
  ledger_.TransactionBegun();
  policy_.TransactionBegun(batch_goes_on);
}

std::size_t Session::Select(const Statement& statement, std::span<const Parameter> selection,
                            std::vector<ColumnText>& rows) {
  Flush();
  BeforeStatement();
  BeginIfNone();
  return Watched([&] { return engine_->Select(statement, selection, rows); });
}

void Session::Insert(const Statement& statement, std::span<const Parameter> values) {
  Flush();
  BeforeStatement();
  BeginIfNone();
  Watched([&] { engine_->Insert(statement, values); });
  ledger_.RowsAdded();
}

void Session::BeforeStatement() {
  // Where other loads write at the same time, a statement may wait for
  // their row locks: the texts held back go out first. A database locked
  // whole waits only to take its lock, which flushes them itself.
  if (!engine_->LocksDatabase()) FlushTexts();
}

bool Session::MayStoreAtOnce() const {
  return blocks_ != nullptr && settings_.blocks_at_once && !settings_.dry_run && !transaction_;
}

void Session::Queued(AnswerDone done) {
  order_.Await(*this, std::move(done));
  if (policy_.Queued(blocks_->QueuedBytes())) Flush();
}

void Session::Flush() {
  // While answers are handed out, a block that goes row by row after all
  // must see the blocks before it only: those after it wait.
  if (!order_.Awaits(*this)) return;
  do {
    const bool durable = policy_.DurableDue();
    FlushTexts();
    const FlushOutcome flushed = blocks_->Flush(durable);
    HandOut(flushed, durable);
  } while (order_.Awaits(*this));
  policy_.Flushed();
}

void Session::HandOut(const FlushOutcome& flushed, bool durable) {
  const bool in_doubt = flushed.commit.kind == CommitOutcome::Kind::kInDoubt;
  const auto account = [&](const QueuedAnswer& answer) {
    if (answer.error) {
      Broke(*answer.error);
    } else if (answer.stored && (answer.original_added || answer.course.rows_added)) {
      // Blocks of a commit in doubt are named once their texts are out.
      StoredAtOnce(durable && !in_doubt);
    }
  };
  if (flushed.answers.empty()) {
    // An engine that answers nothing leaves its blocks to the writers' row
    // by row way, rather than to a flush without end.
    const std::vector<QueuedAnswer> not_stored(order_.WaitingBlocks());
    order_.HandOut(not_stored, account);
  } else {
    order_.HandOut(flushed.answers, account);
  }
  if (in_doubt) ledger_.NotDurableInDoubt(flushed.commit.reason);
}

void Session::StoredAtOnce(bool durable) {
  ledger_.StoredAtOnce(durable);
  if (durable) policy_.Durable();
}

void Session::Broke(const DatabaseError& error) {
  const auto kind = error.GetKind();
  if (kind == DatabaseError::Kind::kTransactionLost) TransactionLost(error.Description());
  if (kind != DatabaseError::Kind::kTransactionLost && kind != DatabaseError::Kind::kConnectionLost) return;
  // Commits that the server had not made durable may be gone with it, if
  // it crashed rather than dropped the connection.
  ledger_.NotDurableInDoubt(error.Description());
}

void Session::EndOfBlock(const BlockEnd& block) {
  ledger_.BlockEnded(block);
  if (!transaction_ || settings_.dry_run) return;
  switch (policy_.AtBlockEnd()) {
    case BlockEndCommit::kNone:
      return;
    case BlockEndCommit::kNotDurable:
      return Commit(/*durable=*/false);
    case BlockEndCommit::kDurable:
      return Commit(/*durable=*/true);
    case BlockEndCommit::kForMemory:
      return Commit(/*durable=*/true, /*for_memory=*/true);
  }
}

void Session::CommitNow() {
  Flush();
  if (!transaction_ || settings_.dry_run) return;
  Commit(policy_.DurableBeforeWait());
}

void Session::EndOfRun() {
  Flush();
  if (settings_.dry_run) {
    transaction_.reset();
    return;
  }
  if (transaction_) {
    Commit(/*durable=*/true);
  } else if (ledger_.AnyNotDurable()) {
    // An empty transaction committed durably makes the commits before it
    // durable too.
    transaction_.emplace(*engine_);
    Commit(/*durable=*/true);
  }
}

void Session::Commit(bool durable, bool for_memory) {
  FlushTexts();
  const CommitOutcome outcome = transaction_->Commit(durable);
  transaction_.reset();
  policy_.Committed(for_memory);
  if (for_memory) engine_->CommittedForMemory();
  if (outcome.kind == CommitOutcome::Kind::kCommitted && durable) policy_.Durable();
  ledger_.Committed(outcome, durable);
}

void Session::TransactionLost(const std::string& reason) {
  if (transaction_) transaction_->Release();
  transaction_.reset();
  ledger_.TransactionLost(reason);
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
