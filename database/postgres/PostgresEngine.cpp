#include "database/postgres/PostgresEngine.h"

#include "database/postgres/PostgresKeys.h"

namespace quorvane {

PostgresEngine::PostgresEngine(const std::string& uri, std::chrono::milliseconds busy_timeout,
                               PostgresReconnect reconnect, Clock& clock)
    : connection_(uri, busy_timeout, reconnect.wait, clock),
      reconnect_(std::move(reconnect)),
      scans_([this] { return DropBrokenConnection(); }) {}

std::size_t PostgresEngine::Select(const Statement& statement, std::span<const Parameter> selection,
                                   std::vector<ColumnText>& rows) {
  const PgResultHandle result = Run(statement, selection);
  const int count = Pq().PQntuples(result.get());
  const int columns = static_cast<int>(statement.columns.size());
  rows.clear();
  rows.reserve(static_cast<std::size_t>(count * columns));
  for (int row = 0; row < count; ++row) {
    for (int column = 0; column < columns; ++column) {
      if (Pq().PQgetisnull(result.get(), row, column)) {
        rows.emplace_back(std::nullopt);
      } else {
        rows.emplace_back(std::string(Pq().PQgetvalue(result.get(), row, column),
                                      static_cast<std::size_t>(Pq().PQgetlength(result.get(), row, column))));
      }
    }
  }
  return static_cast<std::size_t>(count);
}

// A transaction whose first statement is a scan reads one snapshot and
// writes nothing (PostgresScans).
std::unique_ptr<RowCursor> PostgresEngine::Scan(const Statement& statement, std::span<const Parameter> selection) {
  if (transaction_ == Transaction::kNone) throw DatabaseError("A scan needs an open transaction.", 0);
  if (!connection_.Usable()) {
    if (transaction_ == Transaction::kOnServer) Broken();
    Reconnect();
  }
  std::unique_ptr<RowCursor> cursor;
  Retried([&](bool /*may_run_again*/) {
    const bool begin = transaction_ == Transaction::kOpen;
    transaction_ = Transaction::kOnServer;
    cursor = scans_.Open(connection_, statement, selection, begin);
    if (cursor) return RoundTrip::kDone;
    if (begin) transaction_ = Transaction::kOpen;  // nothing of it reached the server
    return RoundTrip::kBroke;
  });
  return cursor;
}

void PostgresEngine::Insert(const Statement& statement, std::span<const Parameter> values) {
  // No ON CONFLICT DO NOTHING: it refuses every row of a table with a
  // deferrable unique constraint. A row with the same key, also one that
  // another run stores at this moment (the insert waits for that run's
  // block), fails this statement alone.
  Run(statement, values);
  kept_.Stored(statement, values);
}

void PostgresEngine::Begin() {
  transaction_ = Transaction::kOpen;
  kept_.RolledBack();  // whatever the last transaction left open is gone
}

CommitOutcome PostgresEngine::Commit(bool durable) {
  const bool on_server = transaction_ == Transaction::kOnServer;
  transaction_ = Transaction::kNone;
  scans_.Ended();
  if (!on_server) return durable ? MakeDurable() : CommitOutcome{};
  if (!connection_.Connected()) return {CommitOutcome::Kind::kRolledBack, "no connection to the server"};
  // Rows that cannot be stored again after a break are made durable at
  // once, rather than kept waiting for the next durable commit; so are
  // rows kept past the memory they may take.
  constexpr std::size_t kKeptBytesAtMost = 4 << 20;
  durable = durable || kept_.Incomplete() || kept_.Bytes() >= kKeptBytesAtMost;
  Pipeline pipeline = connection_.RoundTrip();
  if (durable) connection_.MakeCommitDurable(pipeline);
  const Pipeline::Slot commit = pipeline.Command("COMMIT");
  std::vector<PgResultHandle> results;
  if (!pipeline.Run(results)) {
    // The commit is in doubt like those before it: its rows are stored
    // again with theirs, or named with them.
    kept_.Committed(/*durable=*/false);
    return UnconfirmedCommit(/*work_kept=*/true);
  }
  if (const PgResultHandle* failed = FirstFailure(results)) {
    const std::string reason = Refusal(failed->get()).Description();
    connection_.RollbackOpen();
    kept_.RolledBack();
    return {CommitOutcome::Kind::kRolledBack, reason};
  }
  if (!CommitConfirmed(results[commit])) {
    kept_.RolledBack();
    return {CommitOutcome::Kind::kRolledBack, "the server rolled the transaction back"};
  }
  Committed(durable);
  return {};
}

void PostgresEngine::Rollback() noexcept {
  const bool on_server = transaction_ == Transaction::kOnServer;
  transaction_ = Transaction::kNone;
  scans_.Ended();
  kept_.RolledBack();
  if (on_server) connection_.RollbackOpen();
}

std::vector<std::string_view> PostgresEngine::UnguardedKeys(std::span<const TableKey> keys) {
  if (transaction_ != Transaction::kNone) return {};
  if (!connection_.Usable()) Reconnect();
  std::optional<std::vector<std::string_view>> unguarded = UnguardedPostgresKeys(connection_, keys);
  if (!unguarded) {
    DropConnection();
    return {};
  }
  return std::move(*unguarded);
}

// Runs one of the record sets' statements. Statements go unnamed, planned
// anew each time: a named one would outlive its transaction, which a pool
// in transaction mode hands any server connection.
PgResultHandle PostgresEngine::Run(const Statement& statement, std::span<const Parameter> parameters) {
  RefuseWhenGivenUp();
  if (!connection_.Usable()) {
    if (transaction_ == Transaction::kOnServer) Broken();  // the open transaction went with the connection
    ReconnectAfterBreak();
  }
  RefuseWhenReadOnly();
  const std::string& sql = connection_.Text(statement);
  const BoundValues values(parameters);
  PgResultHandle answer;
  Retried([&](bool may_run_again) {
    const bool begin = transaction_ == Transaction::kOpen;
    const bool guarded = transaction_ == Transaction::kOnServer;
    Pipeline pipeline = connection_.RoundTrip();
    std::optional<Pipeline::Slot> run;
    if (begin) run = connection_.StartTransaction(pipeline, /*durable=*/false);
    if (guarded) pipeline.Command("SAVEPOINT quorvane_statement");
    const Pipeline::Slot result = pipeline.Query(sql, values);
    if (guarded) pipeline.Command("RELEASE SAVEPOINT quorvane_statement");
    std::vector<PgResultHandle> results;
    if (!pipeline.Run(results)) return RoundTrip::kBroke;
    if (!SameServerRun(results, run)) {
      // What it found may lack rows that the server lost.
      connection_.RollbackOpen();
      return RoundTrip::kNewServerRun;
    }
    const PgResultHandle* failed = FirstFailure(results);
    if (failed == nullptr) {
      if (begin) transaction_ = Transaction::kOnServer;
      answer = std::move(results[result]);
      return RoundTrip::kDone;
    }
    if (NotPrimary(failed->get())) {
      DropConnection();
      return RoundTrip::kBroke;
    }
    DatabaseError error = connection_.NoteReadOnly(failed->get()) ? ReadOnlyRefusal() : Refusal(failed->get());
    const bool again = IsTransientPostgresError(failed->get()) && may_run_again;
    if (begin) {
      connection_.RollbackOpen();
    } else if (guarded) {
      TakeBackStatement(error.Description());
    }
    if (!again) throw error;
    return RoundTrip::kRunAgain;
  });
  return answer;
}

// Back to the state before the failed statement; if even that fails, the
// whole transaction is gone.
void PostgresEngine::TakeBackStatement(const std::string& reason) {
  Pipeline pipeline = connection_.RoundTrip();
  pipeline.Command("ROLLBACK TO SAVEPOINT quorvane_statement");
  pipeline.Command("RELEASE SAVEPOINT quorvane_statement");
  std::vector<PgResultHandle> results;
  if (!pipeline.Run(results)) Broken();
  if (FirstFailure(results) != nullptr) {
    connection_.RollbackOpen();
    transaction_ = Transaction::kOpen;
    throw DatabaseError(reason, 0, DatabaseError::Kind::kTransactionLost);
  }
}

// Makes the commits so far durable: a durable commit flushes the server's
// log up to itself (and waits for a synchronous standby). Without
// asynchronous commits each commit was durable on its own.
CommitOutcome PostgresEngine::MakeDurable() {
  if (!connection_.Connected()) {
    // The break gave up on what it could not store again, and named it.
    if (kept_.Empty() || StoredAgainAfterBreak()) return {};
    return {CommitOutcome::Kind::kInDoubt, "The connection to the PostgreSQL server broke."};
  }
  if (given_up_ && no_durable_commit_) return {CommitOutcome::Kind::kInDoubt, given_up_->Description()};
  if (!connection_.AsyncCommit()) return {};
  if (connection_.ReadOnly()) return {CommitOutcome::Kind::kInDoubt, connection_.Refusal()};
  Pipeline pipeline = connection_.RoundTrip();
  const std::optional<Pipeline::Slot> run = connection_.StartTransaction(pipeline, /*durable=*/true);
  pipeline.Command("COMMIT");
  std::vector<PgResultHandle> results;
  // Stored again, durably, on a new connection.
  if (!pipeline.Run(results)) return UnconfirmedCommit(/*work_kept=*/true);
  if (const PgResultHandle* failed = FirstFailure(results)) {
    // The commits before it may not be durable.
    const std::string reason = Refusal(failed->get()).Description();
    connection_.RollbackOpen();
    return {CommitOutcome::Kind::kInDoubt, reason};
  }
  // On another server run it vouches for none of the commits before it.
  if (!SameServerRun(results, run)) {
    try {
      StoreKeptOnNewServerRun();
    } catch (const DatabaseError& error) {
      return {CommitOutcome::Kind::kInDoubt, error.Description()};
    }
  }
  Committed(true);
  return {};
}

std::unique_ptr<Engine> OpenPostgresEngine(const std::string& uri, std::chrono::milliseconds busy_timeout,
                                           PostgresReconnect reconnect, Clock& clock) {
  return std::make_unique<PostgresEngine>(uri, busy_timeout, std::move(reconnect), clock);
}

}  // namespace quorvane
