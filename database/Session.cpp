#include "database/Session.h"

#include <algorithm>

namespace quorvane {

Session::Session(std::unique_ptr<Engine> engine, const SessionSettings& settings, LossHandler on_loss,
                 Clock& clock)
    : engine_(std::move(engine)),
      settings_(settings),
      policy_(*engine_, settings.batch_duration, settings.lock_duration, clock),
      ledger_(std::move(on_loss)) {}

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
  BeforeStatement();
  BeginIfNone();
  return Watched([&] { return engine_->Select(statement, selection, rows); });
}

void Session::Insert(const Statement& statement, std::span<const Parameter> values) {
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

void Session::Broke(const DatabaseError& error) {
  const auto kind = error.GetKind();
  if (kind == DatabaseError::Kind::kTransactionLost) TransactionLost(error.Description());
  if (kind != DatabaseError::Kind::kTransactionLost && kind != DatabaseError::Kind::kConnectionLost) return;
  // Commits that the server had not made durable may be gone with it, if
  // it crashed rather than dropped the connection.
  ledger_.NotDurableInDoubt(error.Description());
}

void Session::EndOfBlock(const EndedBlock& block) {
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
  if (!transaction_ || settings_.dry_run) return;
  Commit(policy_.DurableBeforeWait());
}

void Session::EndOfRun() {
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
