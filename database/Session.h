#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/Clock.h"
#include "database/BulkStore.h"
#include "database/BulkView.h"
#include "database/CommitPolicy.h"
#include "database/DatabaseError.h"
#include "database/Engine.h"
#include "database/LossLedger.h"

namespace quorvane {

struct SessionSettings {
  // How long a batch of blocks goes on before its commit, on an engine that
  // commits in batches; on a server where every block commits, how long
  // commits go without a durable one, and blocks queued to be stored
  // together without a flush.
  std::chrono::milliseconds batch_duration{1000};
  // How long one batch may hold a database that a transaction locks whole
  // (SQLite); other programs wait for at most about this long, and each
  // such batch costs the load the turn it then leaves them.
  std::chrono::milliseconds lock_duration{2000};
  // Never commit: the run's work is rolled back at its end.
  bool dry_run = false;
  // Lets an engine that gains by it store the rows of many blocks together;
  // off, every block goes row by row. The rows and texts are the same
  // either way.
  bool store_in_batches = true;
  // Writes out, without waiting, the texts that the program holds back:
  // runs before each commit, with the work's locks held, so that a crash
  // after the commit never loses the texts of the rows it stored.
  std::function<void()> flush_texts{};
};

// One course database for the run: its engine and open transaction, whose
// work is committed as CommitPolicy says, the same for every engine, while
// LossLedger names the blocks that a failed commit takes away. Work is
// committed only at block ends (or before the program waits for input or
// output, so that no lock is held meanwhile), so a crash never leaves a
// block half stored unless the program had to wait in its middle.
class Session final {
 public:
  // `clock` times the batches (CommitPolicy).
  Session(std::unique_ptr<Engine> engine, const SessionSettings& settings, LossHandler on_loss,
          Clock& clock = SteadyClock());
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Statements, inside the batch's transaction (begun when none is open).
  std::size_t Select(const Statement& statement, std::span<const Parameter> selection,
                     std::vector<ColumnText>& rows);
  void Insert(const Statement& statement, std::span<const Parameter> values);

  // Blocks stored in bulk, where the engine gains by it (Engine::Bulk): the
  // blocks of a batch are decided one after another by their writers, whose
  // statements the batch's view answers (BulkView), and their rows are then
  // stored in one go and committed; the ledger hears of each block once its
  // texts are out. Whether the blocks from now on may go so: the engine
  // can, the run allows it, no transaction is open, and every column of the
  // tables was found by a full selection.
  bool StoresInBulk() const;
  // Whether a batch with `bytes` of queued blocks is due (CommitPolicy).
  bool BulkDue(std::size_t bytes) { return policy_.Queued(bytes); }
  // Where the batch's keys are asked, before BeginBulk.
  KeyQuestions& BulkQuestions() { return view_; }
  // Begins the batch's transaction and looks up its keys. Throws
  // DatabaseError; the batch is then refused.
  void BeginBulk();
  // Whether the writers added rows since the last call.
  bool TakeRowsAdded() { return std::exchange(rows_added_, false); }
  // How a batch ended. kRefused: nothing of it is stored (the database
  // refused a row, or the commit rolled back): its blocks go again one by
  // one. kInDoubt: its commit may or may not have taken effect.
  // kBroke: the connection broke, and nothing of it is stored; the commits
  // before it were stored again where they could be.
  // kLocked: another session's lock stopped it, and nothing of it is
  // stored: its blocks go one by one, each waiting for the lock once.
  enum class BulkEnd { kCommitted, kRefused, kLocked, kBroke, kInDoubt };
  // Stores the batch's rows and commits.
  BulkEnd EndBulk();
  // After EndBulk refused the batch: the row that the database refused,
  // where it said which.
  const std::optional<RefusedRow>& BulkRefusedRow() const { return refused_row_; }
  // After EndBulk, once the block's texts are out: the ledger hears of it.
  void BulkBlockEnded(const EndedBlock& block, bool rows_added);
  // After the last block of the batch: the ledger hears of its commit.
  void BulkHandedOut();
  // Tells the losses that a batch in bulk met, once the block that met
  // them has begun to be told.
  void TellHeldLosses();

  // The block whose rows the statements since the last block end stored
  // has ended: commits once the batch is due.
  void EndOfBlock(const EndedBlock& block);
  // Commits what is open now: the program is about to wait.
  void CommitNow();
  // Commits everything durably, or in a dry run rolls it back.
  void EndOfRun();

  // While the batch's transaction locks the whole database, a number that
  // no other batch of this session has had; 0 otherwise. A row seen during
  // it is still there while the number lasts.
  std::uint64_t LockedBatch() const;

  // The rows that commits have added so far in the run.
  std::uint64_t RowsCommitted() const { return rows_committed_; }

  std::size_t MaxTextLength() const { return engine_->MaxTextLength(); }
  // The tables of `keys` to which loads running at the same time could each
  // add a row with the same key: no unique key covers the key columns, and
  // a transaction does not lock the whole database. Empty where the engine
  // cannot tell.
  std::vector<std::string_view> UnguardedKeys(std::span<const TableKey> keys) {
    KeyGuards* guards = engine_->Guards();
    return engine_->LocksDatabase() || guards == nullptr ? std::vector<std::string_view>{}
                                                         : guards->UnguardedKeys(keys);
  }

  // Record sets note here that a selection of every bound column of
  // `table` succeeded, so that later ones may select fewer columns and
  // still fail as a full selection would where a column is missing.
  bool AllColumnsFound(std::string_view table) const;
  void NoteAllColumnsFound(std::string_view table);

 private:
  void BeginIfNone();
  void BeforeStatement();
  void FlushTexts() {
    if (settings_.flush_texts) settings_.flush_texts();
  }
  // `for_memory`: the batch goes on (CommitPolicy).
  void Commit(bool durable, bool for_memory = false);
  // Counts the open transaction's rows as added when `outcome` says so.
  void RowsCommittedIf(const CommitOutcome& outcome);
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
  // Runs a statement of `statement`'s table through Watched; a wait for
  // another session's lock that ran out names the table.
  template <class Call>
  decltype(auto) OnTable(const Statement& statement, Call&& call) {
    try {
      return Watched(std::forward<Call>(call));
    } catch (DatabaseError& error) {
      if (error.GetKind() == DatabaseError::Kind::kBusy && !engine_->LocksDatabase()) {
        error.SetLockedTable(std::string(statement.table));
      }
      throw;
    }
  }
  // In bulk: the view's rows go to the database, which then sees them.
  void StoreHeldRows();

  std::unique_ptr<Engine> engine_;
  BulkStore* bulk_;  // the engine's, or null
  SessionSettings settings_;
  std::optional<TransactionGuard> transaction_;
  std::uint64_t batches_begun_ = 0;
  std::uint64_t rows_open_ = 0;  // added in the open transaction
  std::uint64_t rows_committed_ = 0;
  CommitPolicy policy_;
  LossHandler on_loss_;
  LossLedger ledger_;
  std::vector<Loss> held_losses_;
  std::vector<std::string> all_columns_found_;
  // The batch being stored in bulk.
  bool in_bulk_ = false;
  BulkView view_;
  bool rows_added_ = false;
  bool bulk_refused_ = false;
  std::optional<RefusedRow> refused_row_;
  bool bulk_locked_ = false;
  bool bulk_broke_ = false;
  CommitOutcome bulk_commit_;
  bool bulk_durable_ = false;
};

}  // namespace quorvane
