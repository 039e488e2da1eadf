#include "database/postgres/PostgresEngine.h"

namespace quorvane {
namespace {

DatabaseError StuckSession(const std::string& backend) {
  return DatabaseError("The PostgreSQL server still runs this load's session from before the connection broke"
                       " (backend " + backend +
                       "), which did not end when asked to and holds locks that the load waits for; the rest of"
                       " the file is not stored.",
                       PGRES_FATAL_ERROR);
}

}  // namespace

CommitOutcome PostgresEngine::UnconfirmedCommit(bool work_kept) {
  const bool server_waits = connection_.ServerWaits();
  const std::string reason = CommitNotConfirmed();
  if (work_kept && !server_waits && StoredAgainAfterBreak()) return {};
  return {CommitOutcome::Kind::kInDoubt, reason};
}

// The reason for a commit whose answer did not come. A commit that the
// server has written but not confirmed waits, as a rule, for a synchronous
// standby that is down; it holds its transaction's locks meanwhile.
std::string PostgresEngine::CommitNotConfirmed() {
  const bool answered = !connection_.ServerWaits();
  // Cancelled from the next connection, or at the end of the run. Its
  // work is named, not stored again: that would wait as long again.
  if (!answered) {
    connection_.GiveUpWaitingCommit();
    kept_.Forget();
  }
  std::string reason = DropConnection();
  if (answered) return reason;
  reason =
      "The PostgreSQL server did not confirm the commit in time; it may be waiting for a synchronous standby"
      " (synchronous_standby_names).";
  // Every commit after it would wait as long: the rest of the file fails.
  GiveUp(DatabaseError(reason, PGRES_FATAL_ERROR), /*no_durable_commit=*/true);
  return reason;
}

// Connects again after the connection broke: within the reconnect wait
// after the break, trying again and again; after that, unless an attempt
// failed moments ago (PostgresConnection::Reconnect). Then stores again
// what the break may have cost; false when that failed. A server that stays
// away throws its error, and what was kept is given up: the break names it.
bool PostgresEngine::Reconnect() {
  const bool after_break = connection_.Broke();
  if (given_up_) {
    kept_.Forget();
    throw *given_up_;
  }
  try {
    connection_.Reconnect();
  } catch (const DatabaseError&) {
    if (after_break) kept_.Forget();
    throw;
  }
  column_types_.clear();
  if (after_break) {
    // Behind a proxy, the server that it reached is the proxy's: the one
    // that answered says who it is.
    const std::string answered = connection_.Answered();
    notice_ = "Connected again to the course database " + connection_.Shown().Text() + " at the PostgreSQL server " +
              connection_.ServerName() + (answered.empty() ? "" : ", which answered as " + answered + ",") +
              " after the connection broke; blocks not yet known to be durable are stored again.";
    SendNotice();
  }
  return StoreKeptAgain();
}

void PostgresEngine::SendNotice() {
  if (notice_.empty()) return;
  if (!reconnect_.notice || reconnect_.notice(notice_)) notice_.clear();
}

// The connection broke with nothing of the current work on it: a new one
// with the work since the last durable commit stored again, or the error
// of a server that is gone (or of work that could not be stored again),
// as a lost connection.
void PostgresEngine::ReconnectAfterBreak() {
  const std::string reason = DropConnection();
  bool stored_again = false;
  try {
    stored_again = Reconnect();
  } catch (const DatabaseError& error) {
    throw DatabaseError(error.Description(), error.Code(), DatabaseError::Kind::kConnectionLost);
  }
  if (!stored_again) throw DatabaseError(reason, CONNECTION_BAD, DatabaseError::Kind::kConnectionLost);
}

// After a break: true when a new connection came within the reconnect
// wait and what the break may have cost is stored again.
bool PostgresEngine::StoredAgainAfterBreak() {
  try {
    ReconnectAfterBreak();
    return true;
  } catch (const DatabaseError&) {
    return false;
  }
}

// Stores the kept rows again, durably, on the new connection: those whose
// keys are not there, in the order they came. False when some work of
// their time cannot be stored again, or this failed. It runs inside a
// reconnect (or on a new server run), so a break is not made good here: it
// ends the attempt, and the reconnect fails with it.
bool PostgresEngine::StoreKeptAgain() {
  const bool complete = !kept_.Incomplete();
  std::vector<RowGroup> kept = kept_.Take();
  if (kept.empty()) return complete;
  const std::vector<KeyLookup> lookups = KeyLookupsOf(kept);
  // The open transaction, which has not reached the server, goes on after.
  const Transaction caller = transaction_;
  bool stored = false;
  Retried([&](bool may_run_again) {
    try {
      transaction_ = Transaction::kOpen;
      std::vector<KeyRows> found;
      const RoundTrip looked = LookUp(lookups, found, may_run_again);
      if (looked != RoundTrip::kDone) {
        transaction_ = caller;
        return looked == RoundTrip::kRunAgain ? looked : RoundTrip::kDone;
      }
      const std::vector<RowGroup> missing = MissingRows(kept, lookups, found);
      if (!Copy(missing)) {
        transaction_ = caller;
        return RoundTrip::kDone;
      }
      transaction_ = caller;
      Pipeline pipeline = connection_.RoundTrip();
      connection_.MakeCommitDurable(pipeline);
      const Pipeline::Slot commit = pipeline.Command("COMMIT");
      std::vector<PgResultHandle> results;
      if (!pipeline.Run(results)) {
        // What it stores again is what it is asked to keep: nothing else.
        UnconfirmedCommit(/*work_kept=*/false);
        return RoundTrip::kDone;
      }
      stored = FirstFailure(results) == nullptr && CommitConfirmed(results[commit]);
      if (!stored) connection_.RollbackOpen();
      return RoundTrip::kDone;
    } catch (const DatabaseError& error) {
      transaction_ = caller;
      if (connection_.Usable()) connection_.RollbackOpen();
      const bool again = error.GetKind() == DatabaseError::Kind::kBusy && may_run_again;
      return again ? RoundTrip::kRunAgain : RoundTrip::kDone;
    }
  });
  return stored && complete;
}

// Whether the transaction begun in `results` (its server run at slot
// `run`, where it asked) is on the server run of the kept rows.
bool PostgresEngine::SameServerRun(const std::vector<PgResultHandle>& results, std::optional<Pipeline::Slot> run) {
  const std::optional<std::string> server_run = connection_.ServerRun(results, run);
  return !server_run || kept_.OnRun(*server_run);
}

// The server that a transaction reached started again since the kept rows
// were committed on it (through a pool only the pool's connection to it
// broke, not the program's), or another took its place: they are stored
// again on it, as after a break. Where some of them cannot be, what the
// last durable commit does not cover is lost as with a broken connection
// (throws DatabaseError).
void PostgresEngine::StoreKeptOnNewServerRun() {
  notice_ = "The PostgreSQL server of the course database " + connection_.Shown().Text() +
            " started again, or another took its place, since the last durable commit;"
            " blocks not yet known to be durable are stored again.";
  SendNotice();
  if (StoreKeptAgain()) return;
  throw DatabaseError("The PostgreSQL server started again, or another took its place, since the last durable commit.",
                      CONNECTION_BAD, DatabaseError::Kind::kConnectionLost);
}

// The connection broke; the next statement connects again. Returns the
// reason.
std::string PostgresEngine::DropConnection() {
  // A connection that broke again while the old session could not be
  // ended: the server does not serve this load any more.
  if (const std::string& stuck = connection_.StuckBackend(); !stuck.empty()) GiveUp(StuckSession(stuck), true);
  const std::string reason = connection_.Drop();
  scans_.Ended();
  return reason.empty() ? "The connection to the PostgreSQL server broke." : reason;
}

// The connection broke where the work cannot simply go again (the open
// transaction had reached the server, or a new connection broke as well).
// The commits before the open transaction, which the break may have cost,
// are stored again on a new connection; then only the open transaction is
// lost.
void PostgresEngine::Broken() {
  const DatabaseError broke = DropBrokenConnection();
  const bool stored_again = StoredAgainAfterBreak();
  throw DatabaseError(broke.Description(), broke.Code(),
                      stored_again ? DatabaseError::Kind::kTransactionLost : DatabaseError::Kind::kConnectionLost);
}

DatabaseError PostgresEngine::DropBrokenConnection() {
  const bool lost = transaction_ == Transaction::kOnServer;
  if (lost) transaction_ = Transaction::kOpen;
  const std::string reason = DropConnection();
  return DatabaseError(reason, CONNECTION_BAD,
                       lost ? DatabaseError::Kind::kTransactionLost : DatabaseError::Kind::kConnectionLost);
}

// A server that refuses to write refuses every block: the first refusal
// says why, once in the run, and names the way to a primary; each block
// after it fails at once with the server's own words, until a new
// connection (which may reach another server).
DatabaseError PostgresEngine::ReadOnlyRefusal() {
  const std::string& refusal = connection_.Refusal();
  if (read_only_explained_) return DatabaseError(refusal, PGRES_FATAL_ERROR, DatabaseError::Kind::kReadOnly);
  read_only_explained_ = true;
  const std::string server = connection_.ServerName();
  return DatabaseError(refusal + " (the PostgreSQL server " + server + " of " + connection_.Shown().Text() +
                           " is read-only, a standby perhaps: it stores nothing. Name the primary, or give a URI"
                           " with several hosts target_session_attrs=read-write)",
                       PGRES_FATAL_ERROR, DatabaseError::Kind::kReadOnly);
}

void PostgresEngine::RefuseWhenReadOnly() {
  if (connection_.ReadOnly()) throw ReadOnlyRefusal();
}

DatabaseError PostgresEngine::Refusal(const PGresult* result) {
  DatabaseError error = connection_.Error(result);
  if (IsDiskFullPostgresError(result)) {
    GiveUp(error, /*no_durable_commit=*/false);
    return *given_up_;
  }
  if (const std::string& stuck = connection_.StuckBackend(); !stuck.empty() && IsLockTimeoutPostgresError(result)) {
    GiveUp(StuckSession(stuck), /*no_durable_commit=*/true);
  }
  return error;
}

bool PostgresEngine::NotPrimary(const PGresult* result) const {
  return connection_.WritableSeen() && IsReadOnlyPostgresError(result);
}

void PostgresEngine::GiveUp(const DatabaseError& error, bool no_durable_commit) {
  if (given_up_) return;
  given_up_.emplace(error.Description(), error.Code(), DatabaseError::Kind::kGivenUp);
  no_durable_commit_ = no_durable_commit;
}

void PostgresEngine::RefuseWhenGivenUp() const {
  if (given_up_) throw *given_up_;
}

}  // namespace quorvane
