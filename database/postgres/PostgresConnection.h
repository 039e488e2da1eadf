#pragma once

#include "database/postgres/LibPq.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/Clock.h"
#include "database/DatabaseError.h"
#include "database/Statement.h"
#include "definition/FunctionRef.h"
#include "database/postgres/PostgresErrors.h"
#include "database/postgres/PostgresPipeline.h"
#include "database/postgres/PostgresUri.h"

namespace quorvane {

// How long a connection attempt may take before it counts as failed, so that
// a server that does not answer never holds up a run. A connect_timeout in
// the URI takes precedence.
inline constexpr std::chrono::seconds kPostgresConnectTimeout{5};

// Connects to the database that `uri` names, with UTF8 as the client
// encoding. Throws DatabaseError "Cannot open course database URI: reason",
// the URI shown without its password.
PgConnHandle ConnectToPostgres(const std::string& uri, const ShownUri& shown);

// The connection of a PostgreSQL engine, in pipeline mode: what the server
// lets each transaction set, the statements' texts, the pace at which it is
// made again after a failure, and the deadline of every round trip.
//
// The program's settings hold for its own transactions alone, set in each
// (set_config(..., true) is SET LOCAL), never for the server session, and
// statements go unnamed: a pool in transaction mode hands the server session
// on to other clients between transactions.
class PostgresConnection {
 public:
  // Connects; throws DatabaseError. `busy_timeout`: how long a statement
  // waits for a lock; `reconnect_wait`: how long a connection that broke is
  // tried again before the work fails; `clock` times both, and every
  // round trip's deadline.
  PostgresConnection(const std::string& uri, std::chrono::milliseconds busy_timeout,
                     std::chrono::milliseconds reconnect_wait, Clock& clock);
  // A commit given up on at the end of the run is cancelled all the same.
  ~PostgresConnection();
  PostgresConnection(const PostgresConnection&) = delete;
  PostgresConnection& operator=(const PostgresConnection&) = delete;

  const ShownUri& Shown() const { return shown_; }
  // Whether there is a connection, failed or not: it is dropped once it is
  // known to have failed.
  bool Connected() const { return conn_ != nullptr; }
  // Whether there is a connection that has not failed.
  bool Usable() const;
  // A round trip on the connection, with its deadline.
  Pipeline RoundTrip() const { return Pipeline(conn_.get(), deadline_, clock_); }
  // Runs COPY ... FROM STDIN `sql` with the data that `next` gives piece by
  // piece (false: no more), outside pipeline mode, each wait for the server
  // within the round trip's deadline; a piece is queued only once the one
  // before it has been sent. Its result; null when the connection failed or
  // the server did not answer in time, so that the connection is of no
  // further use.
  PgResultHandle CopyIn(const std::string& sql, FunctionRef<bool(std::string& piece)> next);
  // The error of a failed result of the connection (PostgresError).
  DatabaseError Error(const PGresult* result) const { return PostgresError(conn_.get(), result, shown_); }

  // BEGIN and the transaction's settings; durable: and what makes its
  // commit durable. Where commits may be asynchronous, the settings' result
  // also names the server run that the transaction is on: returns its slot.
  std::optional<Pipeline::Slot> StartTransaction(Pipeline& pipeline, bool durable) const;
  // The server run named in `results` at the slot that StartTransaction
  // returned: the same text for every transaction on the same run of the
  // same server, whichever server connection a pool hands it. Nothing where
  // the statement failed or named none.
  std::optional<std::string> ServerRun(const std::vector<PgResultHandle>& results,
                                       std::optional<Pipeline::Slot> slot) const;
  // What makes the transaction's commit durable, where the server needs it.
  void MakeCommitDurable(Pipeline& pipeline) const;
  // Whether commits may be asynchronous, so that a durable commit is needed
  // to make them durable.
  bool AsyncCommit() const { return async_commit_; }
  // The statement's text, made once.
  const std::string& Text(const Statement& statement);

  // Whether this connection's server refused to write (it is read-only, a
  // standby perhaps): it refuses every block after that, until a new
  // connection, which may reach another server.
  bool ReadOnly() const { return refusal_.has_value(); }
  // The server's words for that refusal.
  const std::string& Refusal() const { return *refusal_; }
  // Notes `result` where it is the first such refusal; returns ReadOnly().
  bool NoteReadOnly(const PGresult* result);

  // The host and port of the server that the connection reached: of a URI
  // with several hosts, the one that libpq picked.
  std::string ServerName() const;
  // The server that answered, as it sees itself, and whether it writes:
  // "the primary 10.0.0.12:5432", "a read-only server 10.0.0.13:5432"
  // (behind a proxy, ServerName is the proxy's); empty where it cannot tell.
  std::string Answered() const;
  // Whether the server that the connection reached was read-only when it
  // connected (a standby, or default_transaction_read_only).
  bool ReadOnlyAtConnect() const { return read_only_at_connect_; }
  // Whether some connection of this one reached a server that writes: from
  // then on, a read-only server is one that is not (or no longer) the
  // primary, and a new connection tries again until a writable one answers.
  bool WritableSeen() const { return writable_seen_; }
  // The process number of the backend of a connection dropped after a
  // break, where it still runs: asked to end, it did not within the busy
  // timeout (it does not run at all, as one that was stopped), and its
  // locks stay. Empty otherwise.
  const std::string& StuckBackend() const { return stuck_backend_; }
  // Whether the server has the connection's last statement still running
  // (as a commit that waits for a synchronous standby does): the
  // connection did not break.
  bool ServerWaits() const;
  // Rolls back a transaction that is open on the server; a connection that
  // fails meanwhile is dropped.
  void RollbackOpen() noexcept;

  // Drops the connection, which counts as broken; returns libpq's reason.
  std::string Drop();
  // Gives up on the connection's last statement, a commit that the server
  // holds waiting: once the connection is dropped, its backend is cancelled
  // from the next connection, or at the end of the run, so that it does not
  // hold its transaction's locks.
  void GiveUpWaitingCommit() { stalled_backend_ = Pq().PQbackendPID(conn_.get()); }
  // Whether the connection broke and the reconnect wait is still on.
  bool Broke() const { return broke_at_.has_value(); }
  // Connects again: after a break, again and again, pausing longer and
  // longer, until the reconnect wait is over; otherwise once, unless an
  // attempt failed moments ago: then that error again at once. Throws
  // DatabaseError; past the reconnect wait, the break is given up. Once a
  // writable server was seen, a read-only one counts as an attempt that
  // failed. The backend of the connection that broke is ended first, where
  // the connection reached it directly, so that it holds no locks that the
  // new one would wait for.
  void Reconnect();

 private:
  // The backend of a connection: its process, its start (as the epoch's
  // seconds, in the server's words) and its application_name, which tell
  // it from any other session that may have its number later.
  struct Backend {
    std::string pid;
    std::string start;
    std::string application_name;
  };

  void Connect();
  void LearnServer(PGconn* conn);
  void LearnSelf(PGconn* conn, std::optional<Backend>& backend);
  void CancelStalled(PGconn* conn);
  void EndLeftBehind(PGconn* conn);
  // The connection is gone; its backend is left to be ended.
  void Lose() noexcept;

  std::string uri_;
  ShownUri shown_;
  Clock& clock_;
  std::chrono::milliseconds busy_timeout_;
  std::chrono::milliseconds deadline_;
  std::chrono::milliseconds reconnect_wait_;
  PgConnHandle conn_;
  // When the connection broke, while attempts to make it again go on.
  std::optional<Clock::TimePoint> broke_at_;
  // The last attempt to connect that failed, outside a reconnect wait.
  std::optional<std::pair<Clock::TimePoint, DatabaseError>> failed_connect_;
  int stalled_backend_ = 0;  // the backend of a connection given up on
  // On this connection: whether commits may be asynchronous, the statement
  // that sets up each transaction, and the one that makes a commit durable.
  bool async_commit_ = false;
  std::string settings_;
  std::optional<int> run_column_;  // of settings_'s result: the server run
  std::string durable_;
  std::optional<std::string> refusal_;  // of a server that refused to write
  // What the server said of itself at connect.
  bool read_only_at_connect_ = false;
  bool writable_seen_ = false;
  std::string self_address_;  // host:port as the server sees itself; empty over a local socket
  bool self_known_ = false;
  // This connection's backend, where the connection reaches it directly
  // (through a pool, the number that libpq knows is the pool's), and that
  // of a connection lost since, to be ended at the next connect.
  std::optional<Backend> backend_;
  std::optional<Backend> left_behind_;
  std::string stuck_backend_;
  std::unordered_map<std::uint64_t, std::string> texts_;  // statement id -> text
};

}  // namespace quorvane
