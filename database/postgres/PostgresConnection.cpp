#include "database/postgres/PostgresConnection.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "database/postgres/PostgresDialect.h"

namespace quorvane {

namespace {

// The password file that libpq would read, when others than its owner may
// read it. libpq ignores such a file, but says so with a line of its own
// on standard error, outside the program's texts.
std::optional<std::string> PasswordFileOpenToOthers() {
#ifdef _WIN32
  // libpq checks no permissions on Windows, where the file lies in the
  // user's own folder: it reads whatever file there is.
  return std::nullopt;
#else
  std::string path;
  if (const char* named = std::getenv("PGPASSFILE"); named != nullptr && *named != '\0') {
    path = named;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    path = std::string(home) + "/.pgpass";
  } else {
    return std::nullopt;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) == 0) return std::nullopt;
  return path;
#endif
}

}  // namespace

PgConnHandle ConnectToPostgres(const std::string& uri, const ShownUri& shown) {
  const std::string timeout = std::to_string(kPostgresConnectTimeout.count());
  // libpq would ignore the file and print its warning: it is left out at
  // once, and the reason joins the text of a login that then fails.
  const std::optional<std::string> open_password_file = PasswordFileOpenToOthers();
  const char* const password_file = open_password_file ? "/nonexistent/quorvane-no-password-file" : nullptr;
  // Entries before dbname give way to the URI's own; those after it win.
  // Keepalives find a peer that vanished from the network while a load
  // waits for it.
  const std::string connection_text = LibPqConnectionText(uri);
  const char* const keywords[] = {"connect_timeout",  "fallback_application_name", "keepalives", "keepalives_idle",
                                  "keepalives_interval", "keepalives_count", "dbname", "client_encoding",
                                  password_file != nullptr ? "passfile" : nullptr, nullptr};
  const char* const values[] = {timeout.c_str(), "quorvane", "1", "5", "1", "3", connection_text.c_str(), "UTF8",
                                password_file, nullptr};
  PgConnHandle conn(Pq().PQconnectdbParams(keywords, values, /*expand_dbname=*/1));
  // Owned before it is checked: a failed connection is finished too.
  if (!conn) throw DatabaseError("Cannot open course database " + shown.Text() + ": out of memory", CONNECTION_BAD);
  if (Pq().PQstatus(conn.get()) != CONNECTION_OK) {
    std::string reason = shown.Scrub(OneLine(Pq().PQerrorMessage(conn.get())));
    if (open_password_file) {
      reason += " (the password file " + *open_password_file +
                " was not read: others than its owner may read it; chmod 0600 it)";
    }
    throw DatabaseError("Cannot open course database " + shown.Text() + ": " + reason, CONNECTION_BAD);
  }
  // Notices (a warning, a trigger's NOTICE) are the server's chatter, not
  // the program's texts: libpq would print them on standard error.
  Pq().PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
  return conn;
}

namespace {

// A server that has not answered a round trip this long after it could
// have stopped waiting for a lock counts as down.
constexpr std::chrono::seconds kAnswerTimeout{5};
// After a failed attempt to connect again, statements fail at once with
// its error for this long: a server that is down costs one connect
// timeout per this period, not one per statement.
constexpr std::chrono::seconds kReconnectDelay{5};
// Pauses between the attempts to connect again after a break: short at
// first, for a standby that is promoted within moments, then longer.
constexpr std::chrono::milliseconds kFirstReconnectPause{100};
constexpr std::chrono::milliseconds kLongestReconnectPause{2000};

// Which of the program's settings the server knows, as ",name,...,",
// whether this role may write a message to the server's log, and whether
// it may call the functions of kServerRunSql.
constexpr const char* kServerAbilitiesSql =
    "SELECT ',' || (SELECT string_agg(name, ',') FROM pg_catalog.pg_settings"
    " WHERE name IN ('synchronous_commit', 'lock_timeout', 'jit')) || ',',"
    " coalesce(pg_catalog.has_function_privilege(pg_catalog.to_regprocedure("
    "'pg_catalog.pg_logical_emit_message(boolean,text,text)'), 'EXECUTE'), false),"
    " coalesce((SELECT bool_and(pg_catalog.has_function_privilege(pg_catalog.to_regprocedure(f), 'EXECUTE'))"
    " FROM pg_catalog.unnest(ARRAY['pg_catalog.pg_postmaster_start_time()',"
    " 'pg_catalog.pg_stat_get_bgwriter_stat_reset_time()', 'pg_catalog.pg_is_in_recovery()',"
    " 'pg_catalog.pg_current_wal_lsn()', 'pg_catalog.pg_walfile_name(pg_lsn)']) f), false)";

// The server run that a transaction is on: the postmaster's start; the
// start of its statistics, which begin anew at every crash recovery, also
// one that the postmaster runs without a restart of its own after a
// server process crashed; and the timeline, which a promotion changes. A
// commit that is not durable may be gone once any of them changed. As
// numbers and a file name, whatever the session's date style.
constexpr const char* kServerRunSql =
    "pg_catalog.concat_ws(' ', EXTRACT(EPOCH FROM pg_catalog.pg_postmaster_start_time()),"
    " EXTRACT(EPOCH FROM pg_catalog.pg_stat_get_bgwriter_stat_reset_time()),"
    " CASE WHEN NOT pg_catalog.pg_is_in_recovery()"
    " THEN pg_catalog.left(pg_catalog.pg_walfile_name(pg_catalog.pg_current_wal_lsn()), 8) END)";

// What the server says of itself: whether it writes, its address as it
// sees itself (behind a proxy, not the proxy's), and this session's
// backend, with what tells it from any other session later.
constexpr const char* kServerSelfSql =
    "SELECT pg_catalog.current_setting('transaction_read_only'), pg_catalog.host(pg_catalog.inet_server_addr()),"
    " pg_catalog.inet_server_port(), pg_catalog.pg_backend_pid(),"
    " (SELECT EXTRACT(EPOCH FROM a.backend_start)::text FROM pg_catalog.pg_stat_activity a"
    " WHERE a.pid = pg_catalog.pg_backend_pid()), pg_catalog.current_setting('application_name')";

// Ends a backend of this program's role that a connection left behind:
// only the one with the same process, start and application_name, never
// another session that has its number now. From PostgreSQL 14 on, it waits
// (the last parameter, in ms) until the backend is gone, and says false
// where it is not.
constexpr const char* kEndBackendSql =
    "SELECT pg_catalog.pg_terminate_backend(a.pid, $4::int8) FROM pg_catalog.pg_stat_activity a"
    " WHERE a.pid = $1::int4 AND a.usename = current_user AND EXTRACT(EPOCH FROM a.backend_start)::text = $2"
    " AND a.application_name = $3";
constexpr const char* kEndBackendBefore14Sql =
    "SELECT pg_catalog.pg_terminate_backend(a.pid) FROM pg_catalog.pg_stat_activity a"
    " WHERE a.pid = $1::int4 AND a.usename = current_user AND EXTRACT(EPOCH FROM a.backend_start)::text = $2"
    " AND a.application_name = $3";

std::string ServerNameOf(PGconn* conn) {
  std::string server = Pq().PQhost(conn) != nullptr ? Pq().PQhost(conn) : "";
  if (const char* port = Pq().PQport(conn); port != nullptr && *port != '\0') server += ":" + std::string(port);
  return server;
}

std::string SelectOf(const std::vector<std::string>& columns) {
  std::string sql;
  for (const std::string& column : columns) sql += (sql.empty() ? "SELECT " : ", ") + column;
  return sql;
}

}  // namespace

PostgresConnection::PostgresConnection(const std::string& uri, std::chrono::milliseconds busy_timeout,
                                       std::chrono::milliseconds reconnect_wait, Clock& clock)
    : uri_(uri),
      shown_(uri_),
      clock_(clock),
      busy_timeout_(busy_timeout),
      deadline_(busy_timeout + kAnswerTimeout),
      reconnect_wait_(reconnect_wait) {
  Connect();
}

PostgresConnection::~PostgresConnection() {
  if (stalled_backend_ == 0) return;
  try {
    const PgConnHandle conn = ConnectToPostgres(uri_, shown_);
    CancelStalled(conn.get());
  } catch (const DatabaseError&) {
    // The server is gone, and the backend with it.
  }
}

bool PostgresConnection::Usable() const { return conn_ && Pq().PQstatus(conn_.get()) != CONNECTION_BAD; }

// The connection is kept only once it is ready for statements.
void PostgresConnection::Connect() {
  PgConnHandle conn = ConnectToPostgres(uri_, shown_);
  CancelStalled(conn.get());
  EndLeftBehind(conn.get());
  LearnServer(conn.get());
  std::optional<Backend> backend;
  LearnSelf(conn.get(), backend);
  // As target_session_attrs=read-write would: a proxy may still send a new
  // connection to the old primary, now a standby, for some seconds.
  if (read_only_at_connect_ && writable_seen_) {
    throw DatabaseError("Cannot open course database " + shown_.Text() + ": the PostgreSQL server " +
                            ServerNameOf(conn.get()) + " is " + Answered() + ", not the primary",
                        CONNECTION_BAD);
  }
  if (Pq().PQenterPipelineMode(conn.get()) != 1) {
    const DatabaseError error = PostgresError(conn.get(), nullptr, shown_);
    throw DatabaseError("Cannot open course database " + shown_.Text() + ": " + error.Description(), error.Code());
  }
  writable_seen_ = writable_seen_ || (self_known_ && !read_only_at_connect_);
  conn_ = std::move(conn);
  backend_ = std::move(backend);
  refusal_.reset();
}

// A server that cannot say (a PostgreSQL-compatible one) counts as a
// writable one of which nothing more is known.
void PostgresConnection::LearnSelf(PGconn* conn, std::optional<Backend>& backend) {
  read_only_at_connect_ = false;
  self_known_ = false;
  self_address_.clear();
  const PgResultHandle result(Pq().PQexec(conn, kServerSelfSql));
  if (Pq().PQresultStatus(result.get()) != PGRES_TUPLES_OK || Pq().PQntuples(result.get()) != 1) return;
  const auto value = [&](int column) { return std::string(Pq().PQgetvalue(result.get(), 0, column)); };
  self_known_ = true;
  read_only_at_connect_ = value(0) == "on";
  if (!Pq().PQgetisnull(result.get(), 0, 1)) {
    const std::string host = value(1);
    self_address_ = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + value(2);
  }
  // Through a pool, the backend that libpq knows of is the pool's: it is
  // none of the server's to end.
  if (value(3) == std::to_string(Pq().PQbackendPID(conn)) && !Pq().PQgetisnull(result.get(), 0, 4)) {
    backend = Backend{value(3), value(4), value(5)};
  }
}

std::string PostgresConnection::Answered() const {
  if (!self_known_) return {};
  const std::string role = read_only_at_connect_ ? "a read-only server" : "the primary";
  return self_address_.empty() ? role : role + " " + self_address_;
}

// A backend that does not end in time (one that was stopped, and so runs no
// signal handler) keeps its locks: StuckBackend.
void PostgresConnection::EndLeftBehind(PGconn* conn) {
  stuck_backend_.clear();
  if (!left_behind_) return;
  const Backend backend = std::move(*left_behind_);
  left_behind_.reset();
  const std::string wait = std::to_string(busy_timeout_.count());
  const char* const values[] = {backend.pid.c_str(), backend.start.c_str(), backend.application_name.c_str(),
                                wait.c_str()};
  const bool waits = Pq().PQserverVersion(conn) >= 140000;
  const PgResultHandle result(Pq().PQexecParams(conn, waits ? kEndBackendSql : kEndBackendBefore14Sql,
                                                waits ? 4 : 3, nullptr, values, nullptr, nullptr, 0));
  if (waits && Pq().PQresultStatus(result.get()) == PGRES_TUPLES_OK && Pq().PQntuples(result.get()) == 1 &&
      std::string_view(Pq().PQgetvalue(result.get(), 0, 0)) == "f") {
    stuck_backend_ = backend.pid;
  }
}

void PostgresConnection::Lose() noexcept {
  if (backend_) left_behind_ = std::move(backend_);
  backend_.reset();
  conn_.reset();
}

// Settings that the server does not know (a PostgreSQL-compatible server may
// lack them) are left at the server's own, and so is all of it when the
// server cannot say what it knows.
void PostgresConnection::LearnServer(PGconn* conn) {
  settings_.clear();
  durable_.clear();
  async_commit_ = false;
  run_column_.reset();
  const PgResultHandle result(Pq().PQexec(conn, kServerAbilitiesSql));
  if (Pq().PQstatus(conn) == CONNECTION_BAD) {
    const DatabaseError error = PostgresError(conn, result.get(), shown_);
    throw DatabaseError("Cannot open course database " + shown_.Text() + ": " + error.Description(), error.Code());
  }
  if (Pq().PQresultStatus(result.get()) != PGRES_TUPLES_OK || Pq().PQntuples(result.get()) != 1) return;
  const std::string_view known(Pq().PQgetvalue(result.get(), 0, 0));
  const auto knows = [&](std::string_view name) { return known.find("," + std::string(name) + ",") != known.npos; };
  std::vector<std::string> settings;
  std::vector<std::string> durable;
  // A durable commit makes durable the commits before it only where they
  // ran on the same server run, which a pool in front of the server may
  // change between transactions without a word (a restart breaks only the
  // pool's own connection to the server). Where a transaction cannot tell
  // which run it is on, every commit is durable of itself.
  async_commit_ = knows("synchronous_commit") && std::string_view(Pq().PQgetvalue(result.get(), 0, 2)) == "t";
  if (async_commit_) {
    settings.emplace_back("set_config('synchronous_commit', 'off', true)");
    durable.emplace_back("set_config('synchronous_commit', 'on', true)");
  }
  if (knows("lock_timeout")) {
    settings.push_back("set_config('lock_timeout', '" + std::to_string(busy_timeout_.count()) + "', true)");
  }
  // A batch's statement (PostgresBatch) looks costly to the planner, which
  // would compile it first: that took longer than running it.
  if (knows("jit")) settings.emplace_back("set_config('jit', 'off', true)");
  // With the settings, in the round trip that begins the transaction.
  if (async_commit_) {
    run_column_ = static_cast<int>(settings.size());
    settings.emplace_back(kServerRunSql);
  }
  // A commit flushes the server's log, and waits for a synchronous standby,
  // only when its transaction wrote to the log: a durable commit whose
  // transaction stored nothing would otherwise make nothing before it
  // durable. A transactional message writes to the log, and any role may
  // send one.
  if (std::string_view(Pq().PQgetvalue(result.get(), 0, 1)) == "t") {
    durable.emplace_back("pg_logical_emit_message(true, 'quorvane', '')");
  }
  settings_ = SelectOf(settings);
  durable_ = SelectOf(durable);
}

std::optional<Pipeline::Slot> PostgresConnection::StartTransaction(Pipeline& pipeline, bool durable) const {
  pipeline.Command("BEGIN ISOLATION LEVEL READ COMMITTED");
  std::optional<Pipeline::Slot> run;
  if (!settings_.empty()) {
    const Pipeline::Slot settings = pipeline.Command(settings_.c_str());
    if (run_column_) run = settings;
  }
  if (durable) MakeCommitDurable(pipeline);
  return run;
}

std::optional<std::string> PostgresConnection::ServerRun(const std::vector<PgResultHandle>& results,
                                                         std::optional<Pipeline::Slot> slot) const {
  if (!slot || !run_column_ || *slot >= results.size() || !Succeeded(results[*slot])) return std::nullopt;
  const PGresult* result = results[*slot].get();
  if (Pq().PQntuples(result) != 1 || Pq().PQnfields(result) <= *run_column_) return std::nullopt;
  return std::string(Pq().PQgetvalue(result, 0, *run_column_));
}

void PostgresConnection::MakeCommitDurable(Pipeline& pipeline) const {
  if (!durable_.empty()) pipeline.Command(durable_.c_str());
}

const std::string& PostgresConnection::Text(const Statement& statement) {
  const std::uint64_t key = StatementKey(statement);
  auto text = texts_.find(key);
  if (text == texts_.end()) {
    if (key != ContentKey(statement)) throw DatabaseError("A statement's key does not fit the statement.", 0);
    text = texts_.emplace(key, StatementText(statement, kPostgresDialect)).first;
  }
  return text->second;
}

bool PostgresConnection::NoteReadOnly(const PGresult* result) {
  if (!refusal_ && IsReadOnlyPostgresError(result)) refusal_ = Error(result).Description();
  return ReadOnly();
}

namespace {

// Leaves pipeline mode, and blocking writes, for a COPY, and returns to
// them after it.
class OutsidePipeline {
 public:
  explicit OutsidePipeline(PGconn* conn) : conn_(conn) {
    left_ = Pq().PQexitPipelineMode(conn_) == 1 && Pq().PQsetnonblocking(conn_, 1) == 0;
  }
  ~OutsidePipeline() {
    Pq().PQsetnonblocking(conn_, 0);
    Pq().PQenterPipelineMode(conn_);
  }
  OutsidePipeline(const OutsidePipeline&) = delete;
  OutsidePipeline& operator=(const OutsidePipeline&) = delete;
  bool Left() const { return left_; }

 private:
  PGconn* conn_;
  bool left_ = false;
};

}  // namespace

PgResultHandle PostgresConnection::CopyIn(const std::string& sql, FunctionRef<bool(std::string& piece)> next) {
  PGconn* conn = conn_.get();
  if (!Usable()) return nullptr;
  const OutsidePipeline outside(conn);
  if (!outside.Left()) return nullptr;
  // Each wait for the server, for room to write or for an answer, within
  // the deadline; false once it has passed or the connection failed.
  const auto await = [&](bool to_write) {
    const auto until = clock_.Now() + deadline_;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_.Now());
      if (left.count() <= 0) return false;
      const int polled = AwaitSocket(conn, to_write, left);
      if (polled < 0) return false;
      if (polled > 0) return Pq().PQconsumeInput(conn) == 1;
    }
  };
  const auto flushed = [&] {
    for (int rc; (rc = Pq().PQflush(conn)) != 0;) {
      if (rc < 0 || !await(/*to_write=*/true)) return false;
    }
    return true;
  };
  const auto result = [&]() -> PgResultHandle {
    while (Pq().PQisBusy(conn)) {
      if (!await(/*to_write=*/false)) return nullptr;
    }
    return PgResultHandle(Pq().PQgetResult(conn));
  };
  if (Pq().PQsendQuery(conn, sql.c_str()) != 1 || !flushed()) return nullptr;
  PgResultHandle started = result();
  if (!started) return nullptr;
  if (Pq().PQresultStatus(started.get()) != PGRES_COPY_IN) {
    // Refused at once (no such table, a lock past its timeout): the rest
    // of the answer is its end.
    while (PgResultHandle rest = result()) {
    }
    return Pq().PQstatus(conn) == CONNECTION_BAD ? nullptr : std::move(started);
  }
  std::string piece;
  while (next(piece)) {
    if (piece.empty()) continue;
    for (int rc; (rc = Pq().PQputCopyData(conn, piece.data(), static_cast<int>(piece.size()))) != 1;) {
      if (rc < 0 || !await(/*to_write=*/true)) return nullptr;
    }
    // libpq would hold all that the server has not yet read.
    if (!flushed()) return nullptr;
  }
  for (int rc; (rc = Pq().PQputCopyEnd(conn, nullptr)) != 1;) {
    if (rc < 0 || !await(/*to_write=*/true)) return nullptr;
  }
  if (!flushed()) return nullptr;
  PgResultHandle ended = result();
  if (!ended) return nullptr;
  while (PgResultHandle rest = result()) {
  }
  if (Pq().PQstatus(conn) == CONNECTION_BAD) return nullptr;
  return ended;
}

std::string PostgresConnection::ServerName() const { return ServerNameOf(conn_.get()); }

bool PostgresConnection::ServerWaits() const {
  return conn_ && Pq().PQstatus(conn_.get()) == CONNECTION_OK && Pq().PQisBusy(conn_.get());
}

void PostgresConnection::RollbackOpen() noexcept {
  if (!Usable()) return;
  // A failed COMMIT has ended the transaction already.
  if (Pq().PQtransactionStatus(conn_.get()) == PQTRANS_IDLE) return;
  Pipeline pipeline = RoundTrip();
  pipeline.Command("ROLLBACK");
  std::vector<PgResultHandle> results;
  if (!pipeline.Run(results)) Lose();
}

std::string PostgresConnection::Drop() {
  std::string reason = conn_ ? shown_.Scrub(OneLine(Pq().PQerrorMessage(conn_.get()))) : std::string();
  if (conn_ && !broke_at_) broke_at_ = clock_.Now();
  Lose();
  return reason;
}

// Only a backend of this program that waits for a synchronous standby:
// through a pool the number is the pool's, not a backend's.
void PostgresConnection::CancelStalled(PGconn* conn) {
  if (stalled_backend_ == 0) return;
  const std::string sql =
      "SELECT pg_catalog.pg_cancel_backend(pid) FROM pg_catalog.pg_stat_activity WHERE pid = " +
      std::to_string(stalled_backend_) +
      " AND wait_event = 'SyncRep' AND usename = current_user AND application_name = 'quorvane'";
  stalled_backend_ = 0;
  const PgResultHandle ignored(Pq().PQexec(conn, sql.c_str()));
}

void PostgresConnection::Reconnect() {
  if (!broke_at_) {
    const auto now = clock_.Now();
    if (failed_connect_ && now - failed_connect_->first < kReconnectDelay) throw failed_connect_->second;
    failed_connect_.reset();
    Lose();
    try {
      Connect();
    } catch (const DatabaseError& error) {
      // From the end of the attempt: an attempt takes up to a connect timeout.
      failed_connect_.emplace(clock_.Now(), error);
      throw;
    }
    return;
  }
  const auto give_up = *broke_at_ + reconnect_wait_;
  for (auto pause = kFirstReconnectPause;; pause = std::min(2 * pause, kLongestReconnectPause)) {
    Lose();
    try {
      Connect();
      broke_at_.reset();
      return;
    } catch (const DatabaseError& error) {
      const auto now = clock_.Now();
      if (now >= give_up) {
        broke_at_.reset();
        failed_connect_.emplace(now, error);
        throw;
      }
      clock_.SleepFor(std::min<Clock::Duration>(pause, give_up - now));
    }
  }
}

}  // namespace quorvane
