#include "database/Session.h"

#include <algorithm>

#include "database/CourseTables.h"

namespace quorvane {

Session::Session(std::unique_ptr<Engine> engine, const SessionSettings& settings, LossHandler on_loss,
                 Clock& clock)
    : engine_(std::move(engine)),
      bulk_(engine_->Bulk()),
      settings_(settings),
      policy_(*engine_, settings.batch_duration, settings.lock_duration, clock),
      on_loss_(std::move(on_loss)),
      ledger_([this](const Loss& loss) {
        // A loss that a batch in bulk meets (a break names the commits not
        // yet durable) is told with the texts of the block that met it.
        if (in_bulk_) return held_losses_.push_back(loss);
        if (on_loss_) on_loss_(loss);
      }) {}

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
  if (in_bulk_) {
    if (const auto held = view_.Select(statement, selection, rows)) return *held;
    StoreHeldRows();
    const std::size_t count = OnTable(statement, [&] { return engine_->Select(statement, selection, rows); });
    view_.Learn(statement, selection, rows, count);
    return count;
  }
  BeforeStatement();
  BeginIfNone();
  return OnTable(statement, [&] { return engine_->Select(statement, selection, rows); });
}

void Session::Insert(const Statement& statement, std::span<const Parameter> values) {
  if (in_bulk_) {
    view_.Insert(statement, values);
    rows_added_ = true;
    ++rows_open_;
    // Memory stays that of a batch of the usual size, whatever its blocks.
    constexpr std::size_t kHeldBytesAtMost = 16 << 20;
    if (view_.HeldBytes() >= kHeldBytesAtMost) StoreHeldRows();
    return;
  }
  BeforeStatement();
  BeginIfNone();
  OnTable(statement, [&] { engine_->Insert(statement, values); });
  ++rows_open_;
  ledger_.RowsAdded();
}

bool Session::StoresInBulk() const {
  if (bulk_ == nullptr || !settings_.store_in_batches || settings_.dry_run || transaction_) return false;
  for (const course_tables::Table& table : course_tables::kTables) {
    if (!AllColumnsFound(table.name)) return false;
  }
  return bulk_->TakesBulk();
}

void Session::BeginBulk() {
  policy_.Flushed();
  BeginIfNone();
  in_bulk_ = true;
  bulk_refused_ = false;
  bulk_locked_ = false;
  bulk_broke_ = false;
  refused_row_.reset();
  rows_added_ = false;
  const std::vector<KeyLookup> lookups = view_.Lookups();
  std::vector<KeyRows> found;
  try {
    Watched([&] { bulk_->FindKeys(lookups, found); });
  } catch (const DatabaseError&) {
    bulk_refused_ = true;
    throw;
  }
  view_.Answer(lookups, found);
}

void Session::StoreHeldRows() {
  if (!view_.HoldsRows()) return;
  std::vector<RowGroup> groups = view_.TakeRows();
  try {
    Watched([&] { bulk_->StoreRows(std::move(groups)); });
  } catch (const DatabaseError& error) {
    bulk_refused_ = true;
    refused_row_ = bulk_->TakeRefusedRow();
    bulk_locked_ = error.GetKind() == DatabaseError::Kind::kBusy;
    throw;
  }
}

Session::BulkEnd Session::EndBulk() {
  if (!bulk_refused_) {
    try {
      StoreHeldRows();
    } catch (const DatabaseError&) {
    }
  }
  in_bulk_ = false;
  view_.Clear();
  if (bulk_refused_ || !transaction_) {
    transaction_.reset();  // rolls back
    rows_open_ = 0;
    if (bulk_broke_) return BulkEnd::kBroke;
    return bulk_locked_ ? BulkEnd::kLocked : BulkEnd::kRefused;
  }
  bulk_durable_ = policy_.DurableDue();
  FlushTexts();
  bulk_commit_ = transaction_->Commit(bulk_durable_);
  transaction_.reset();
  RowsCommittedIf(bulk_commit_);
  policy_.Committed();
  switch (bulk_commit_.kind) {
    case CommitOutcome::Kind::kCommitted:
      if (bulk_durable_) policy_.Durable();
      return BulkEnd::kCommitted;
    case CommitOutcome::Kind::kRolledBack:
      return BulkEnd::kRefused;
    case CommitOutcome::Kind::kInDoubt:
      return BulkEnd::kInDoubt;
  }
  return BulkEnd::kRefused;
}

void Session::BulkBlockEnded(const EndedBlock& block, bool rows_added) {
  if (rows_added) ledger_.RowsAdded();
  ledger_.BlockEnded(block);
}

void Session::TellHeldLosses() {
  for (const Loss& loss : std::exchange(held_losses_, {})) {
    if (on_loss_) on_loss_(loss);
  }
}

void Session::BulkHandedOut() { ledger_.Committed(bulk_commit_, bulk_durable_); }

void Session::BeforeStatement() {
  // Where other loads write at the same time, a statement may wait for
  // their row locks: the texts held back go out first. A database locked
  // whole waits only to take its lock, which flushes them itself.
  if (!engine_->LocksDatabase()) FlushTexts();
}

void Session::Broke(const DatabaseError& error) {
  const auto kind = error.GetKind();
  if (kind != DatabaseError::Kind::kTransactionLost && kind != DatabaseError::Kind::kConnectionLost) return;
  if (in_bulk_) bulk_broke_ = true;
  TransactionLost(error.Description());
  // Commits that the server had not made durable may be gone with it, if
  // it crashed rather than dropped the connection.
  if (kind == DatabaseError::Kind::kConnectionLost) ledger_.NotDurableInDoubt(error.Description());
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
  // A batch in bulk commits at its end.
  if (in_bulk_) return;
  if (!transaction_ || settings_.dry_run) return;
  Commit(policy_.DurableBeforeWait());
}

void Session::EndOfRun() {
  if (settings_.dry_run) {
    transaction_.reset();
    rows_open_ = 0;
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
  RowsCommittedIf(outcome);
  policy_.Committed(for_memory);
  if (for_memory) engine_->Full()->CommittedForMemory();
  if (outcome.kind == CommitOutcome::Kind::kCommitted && durable) policy_.Durable();
  ledger_.Committed(outcome, durable);
}

void Session::TransactionLost(const std::string& reason) {
  if (transaction_) transaction_->Release();
  transaction_.reset();
  rows_open_ = 0;
  ledger_.TransactionLost(reason);
}

void Session::RowsCommittedIf(const CommitOutcome& outcome) {
  if (outcome.kind == CommitOutcome::Kind::kCommitted) rows_committed_ += rows_open_;
  rows_open_ = 0;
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
