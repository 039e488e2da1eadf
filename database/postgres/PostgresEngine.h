#pragma once

#include "database/postgres/LibPq.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/BulkStore.h"
#include "database/DatabaseError.h"
#include "database/Engine.h"
#include "database/postgres/PostgresConnection.h"
#include "database/postgres/PostgresDatabase.h"
#include "database/postgres/PostgresKeptRows.h"
#include "database/postgres/PostgresScans.h"

namespace quorvane {

// The PostgreSQL engine. Its work is spread by job: statements and
// transactions (PostgresEngine.cpp), the lookups and rows of many blocks at
// once (PostgresBulk.cpp), and what a broken connection or an unconfirmed
// commit costs (PostgresRecovery.cpp).
//
// An error inside a PostgreSQL transaction would abort all of it, so each
// statement in an open transaction runs under a savepoint: a failed
// statement takes back itself alone, and the rows stored before it stay, as
// on SQLite. BEGIN goes with the transaction's first statement, in its
// round trip. Where blocks are stored in bulk, a batch's keys are looked up
// in one round trip and its rows stored by COPY, a table at a time.
//
// A connection that breaks is made again for up to the reconnect wait (a
// standby promoted meanwhile is found through a URI of several hosts), and
// the rows committed since the last durable commit, which the server may
// have lost with the break, are stored again on it (PostgresKeptRows): only
// those whose keys are missing, so this costs nothing where they are there.
// So are they where a transaction finds itself on another server run than
// they were committed on, as through a pool that hid a restart of the
// server.
class PostgresEngine final : public Engine, private BulkStore, private KeyGuards {
 public:
  PostgresEngine(const std::string& uri, std::chrono::milliseconds busy_timeout, PostgresReconnect reconnect,
                 Clock& clock);

  std::size_t Select(const Statement& statement, std::span<const Parameter> selection,
                     std::vector<ColumnText>& rows) override;
  std::unique_ptr<RowCursor> Scan(const Statement& statement, std::span<const Parameter> selection) override;
  void Insert(const Statement& statement, std::span<const Parameter> values) override;
  void Begin() override;
  CommitOutcome Commit(bool durable) override;
  void Rollback() noexcept override;
  TransactionScope Scope() const override { return TransactionScope::kBlock; }
  std::size_t MaxTextLength() const override { return kMaxPostgresTextBytes; }
  std::vector<std::string_view> UnguardedKeys(std::span<const TableKey> keys) override;
  BulkStore* Bulk() override { return this; }
  KeyGuards* Guards() override { return this; }

 private:
  // Where the transaction that Begin opened is.
  enum class Transaction {
    kNone,      // none is open
    kOpen,      // Begin was called; BEGIN goes with the first statement
    kOnServer,  // BEGIN has reached the server
  };

  // How a round trip of Retried ended.
  enum class RoundTrip {
    kDone,
    kBroke,     // the connection broke
    kRunAgain,  // a deadlock or serialization failure: the work may go again
    // The transaction reached a server run other than that of the kept
    // rows, and was taken back: it goes again once they are stored again.
    kNewServerRun,
  };

  // BulkStore (PostgresBulk.cpp).
  bool TakesBulk() override;
  void FindKeys(std::span<const KeyLookup> lookups, std::vector<KeyRows>& found) override;
  void StoreRows(std::vector<RowGroup> groups) override;
  std::optional<RefusedRow> TakeRefusedRow() override { return std::exchange(refused_row_, std::nullopt); }
  // The lookups' round trip, with the transaction's BEGIN where it has not
  // reached the server.
  RoundTrip LookUp(std::span<const KeyLookup> lookups, std::vector<KeyRows>& found, bool may_run_again);
  std::string LookupSql(CourseTable table) const;
  // COPY of `groups`, in the open transaction: false when the connection
  // broke; throws DatabaseError for what the server refused.
  bool Copy(std::span<const RowGroup> groups);
  // A column's type on the server (learnt by TakesBulk), 0 where unknown.
  std::uint32_t ColumnType(CourseTable table, std::string_view column) const;

  // Statements and transactions (PostgresEngine.cpp).
  PgResultHandle Run(const Statement& statement, std::span<const Parameter> parameters);
  void TakeBackStatement(const std::string& reason);
  CommitOutcome MakeDurable();
  // Whether a batch may go now: no transaction is open, and the connection
  // is there.
  bool Ready() const { return transaction_ == Transaction::kNone && connection_.Usable(); }

  // The one retry of every round trip of the engine's work: runs
  // `round_trip(may_run_again)` until it is done. A connection that broke
  // with nothing of the open transaction on the server (one that the server
  // closed while it was idle) is made again, once, and the round trip runs
  // again on it; where the transaction had reached the server, it is lost
  // with the connection (throws DatabaseError). `may_run_again`: whether a
  // deadlock or serialization failure may run it again (up to kAttempts in
  // all). A round trip that must not connect again (one inside a
  // reconnect) deals with a break itself and ends kDone. A transaction on
  // a new server run goes again, once, after StoreKeptOnNewServerRun.
  template <class Attempt>
  void Retried(Attempt&& round_trip);

  // Breaks and unconfirmed commits (PostgresRecovery.cpp).
  // The one policy for a commit whose answer did not come: it may or may
  // not have taken effect. Where its work is kept to be stored again
  // (`work_kept`), and the server is not holding it for a synchronous
  // standby, it is stored again on a new connection with all else that the
  // last durable commit does not cover, and counts as committed; otherwise
  // it is in doubt.
  CommitOutcome UnconfirmedCommit(bool work_kept);
  std::string CommitNotConfirmed();
  bool Reconnect();
  void ReconnectAfterBreak();
  bool StoredAgainAfterBreak();
  bool StoreKeptAgain();
  bool SameServerRun(const std::vector<PgResultHandle>& results, std::optional<Pipeline::Slot> run);
  void StoreKeptOnNewServerRun();
  void Committed(bool durable) { kept_.Committed(durable); }
  std::string DropConnection();
  [[noreturn]] void Broken();
  DatabaseError DropBrokenConnection();
  void SendNotice();
  DatabaseError ReadOnlyRefusal();
  void RefuseWhenReadOnly();
  // The error of a failed result of the engine's work; a refusal that
  // every block would meet gives the run up (GiveUp).
  DatabaseError Refusal(const PGresult* result);
  // Whether `result` refuses to write on a server that is not (or no
  // longer) the primary, where an earlier one was: as a break, the work
  // goes to a new connection, which looks for the primary.
  bool NotPrimary(const PGresult* result) const;
  // The server plainly cannot store the rest of the file (its disk is
  // full, it does not confirm commits, or its own old session of this load
  // holds locks and cannot be ended): from now on every statement fails at
  // once with `error`, without a round trip; `no_durable_commit`: and a
  // durable commit would wait in vain too.
  void GiveUp(const DatabaseError& error, bool no_durable_commit);
  void RefuseWhenGivenUp() const;

  PostgresConnection connection_;
  PostgresReconnect reconnect_;
  std::string notice_;  // that it connected again, until it goes out
  PostgresKeptRows kept_;
  PostgresScans scans_;
  // On this connection: the course tables' column types, by "table.column"
  // unbracketed; empty until asked.
  std::vector<std::pair<std::string, std::uint32_t>> column_types_;
  // A server's refusal to write (PostgresConnection::ReadOnly) is
  // explained once in the run, whichever connection meets it.
  bool read_only_explained_ = false;
  std::optional<DatabaseError> given_up_;  // GiveUp's error
  std::optional<RefusedRow> refused_row_;  // of the last COPY refused
  bool no_durable_commit_ = false;
  Transaction transaction_ = Transaction::kNone;
};

// A statement, or a batch's transaction, that meets a deadlock or a
// serialization failure is run again up to this many times in all before
// its error is raised.
inline constexpr int kAttempts = 3;

template <class Attempt>
void PostgresEngine::Retried(Attempt&& round_trip) {
  bool reconnected = false;
  bool stored_again = false;
  for (int attempt = 1;;) {
    switch (round_trip(attempt < kAttempts)) {
      case RoundTrip::kDone:
        return;
      case RoundTrip::kRunAgain:
        ++attempt;
        break;
      case RoundTrip::kBroke:
        if (transaction_ == Transaction::kOnServer || reconnected) Broken();
        reconnected = true;
        ReconnectAfterBreak();
        break;
      case RoundTrip::kNewServerRun:
        // A server run that changed again at once counts as a break.
        if (stored_again) Broken();
        stored_again = true;
        StoreKeptOnNewServerRun();
        break;
    }
  }
}

}  // namespace quorvane
