#include "database/postgres/PostgresEngine.h"

#include <algorithm>
#include <thread>
#include <unordered_map>

#include "database/BlockStore.h"
#include "database/DatabaseError.h"
#include "database/postgres/PostgresBatch.h"
#include "database/postgres/PostgresKeys.h"
#include "database/postgres/PostgresDialect.h"
#include "database/postgres/PostgresPipeline.h"
#include "database/postgres/PostgresScans.h"
#include "database/postgres/PostgresSession.h"
#include "database/postgres/PostgresUri.h"

namespace quorvane {
namespace {

// A statement, or a block's whole transaction, that meets a deadlock or a
// serialization failure is run again up to this many times in all before
// its error is raised.
constexpr int kAttempts = 3;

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

// Which of the program's settings the server knows, as ",name,...,", and
// whether this role may write a message to the server's log.
constexpr const char* kServerAbilitiesSql =
    "SELECT ',' || (SELECT string_agg(name, ',') FROM pg_catalog.pg_settings"
    " WHERE name IN ('synchronous_commit', 'lock_timeout', 'jit')) || ',',"
    " coalesce(pg_catalog.has_function_privilege(pg_catalog.to_regprocedure("
    "'pg_catalog.pg_logical_emit_message(boolean,text,text)'), 'EXECUTE'), false)";

// An error inside a PostgreSQL transaction would abort all of it, so each
// statement in an open transaction runs under a savepoint: a failed
// statement takes back itself alone, and the rows stored before it stay, as
// on SQLite. BEGIN goes with the transaction's first statement, in its
// round trip. Blocks that the writers hand over whole are queued instead and
// stored together by one statement (PostgresBatch). If a block fails that
// way, the writers store it again statement by statement, which meets the
// error where the block would have and keeps the rows stored before it.
//
// A connection that breaks is made again for up to the reconnect wait (a
// standby promoted meanwhile is found through a URI of several hosts), and
// the blocks committed since the last durable commit, which the server may
// have lost with the break, are stored again on it: a block adds only what
// is missing, so this costs nothing where they are there. They are kept
// here until the second durable commit after them (see Committed), at most
// about two seconds' worth.
class PostgresEngine final : public Engine, private BlockStore {
 public:
  PostgresEngine(std::string uri, std::chrono::milliseconds busy_timeout, PostgresReconnect reconnect)
      : uri_(std::move(uri)),
        shown_(uri_),
        busy_timeout_(busy_timeout),
        deadline_(busy_timeout + kAnswerTimeout),
        reconnect_(std::move(reconnect)),
        scans_(deadline_, [this] { return DropBrokenConnection(); }) {
    Connect();
  }

  // A commit given up on at the end of the run is cancelled all the same.
  ~PostgresEngine() override {
    if (stalled_backend_ == 0) return;
    try {
      const PgConnHandle conn = ConnectToPostgres(uri_, shown_);
      CancelStalled(conn.get());
    } catch (const DatabaseError&) {
      // The server is gone, and the backend with it.
    }
  }

  std::size_t Select(const Statement& statement, std::span<const Parameter> selection,
                     std::vector<ColumnText>& rows) override {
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
  std::unique_ptr<RowCursor> Scan(const Statement& statement, std::span<const Parameter> selection) override {
    if (!in_transaction_) throw DatabaseError("A scan needs an open transaction.", 0);
    if (!conn_ || Pq().PQstatus(conn_.get()) == CONNECTION_BAD) {
      if (begun_) Broken();
      Reconnect();
    }
    for (bool reconnected = false;; reconnected = true) {
      const bool begin = !begun_;
      begun_ = true;
      if (auto cursor = scans_.Open(conn_.get(), shown_, statement, selection, begin)) return cursor;
      // As for a statement: a connection that broke before this
      // transaction reached it is tried once more on a new one.
      if (!begin) Broken();
      begun_ = false;
      if (reconnected) Broken();
      ReconnectAfterBreak();
    }
  }

  void Insert(const Statement& statement, std::span<const Parameter> values) override {
    // No ON CONFLICT DO NOTHING: it refuses every row of a table with a
    // deferrable unique constraint. A row with the same key, also one that
    // another run stores at this moment (the insert waits for that run's
    // block), fails this statement alone.
    Run(statement, values);
    wrote_ = true;
  }

  void Begin() override {
    in_transaction_ = true;
    begun_ = false;  // BEGIN goes with the first statement
    wrote_ = false;
  }

  CommitOutcome Commit(bool durable) override {
    in_transaction_ = false;
    scans_.Ended();
    if (!begun_) return durable ? MakeDurable() : CommitOutcome{};
    begun_ = false;
    if (!conn_) return {CommitOutcome::Kind::kRolledBack, "no connection to the server"};
    Pipeline pipeline(conn_.get(), deadline_);
    if (durable) Durable(pipeline);
    pipeline.Command("COMMIT");
    std::vector<PgResultHandle> results;
    if (!pipeline.Run(results)) {
      // The commit may have reached the server: nobody can say whether it
      // took effect.
      return {CommitOutcome::Kind::kInDoubt, CommitNotConfirmed()};
    }
    for (const PgResultHandle& result : results) {
      if (!Succeeded(result)) {
        const std::string reason = PostgresError(conn_.get(), result.get(), shown_).Description();
        RollbackOpen();
        return {CommitOutcome::Kind::kRolledBack, reason};
      }
    }
    // COMMIT of a transaction that failed answers ROLLBACK, not an error.
    if (std::string_view(Pq().PQcmdStatus(results.back().get())) != "COMMIT") {
      return {CommitOutcome::Kind::kRolledBack, "the server rolled the transaction back"};
    }
    // Rows stored row by row cannot be stored again after a break (few
    // blocks go that way: the run's first, and those that the one-statement
    // way does not take); the next batch's commit is durable (Flush).
    Committed(durable, [&] { kept_incomplete_ = kept_incomplete_ || wrote_; });
    return {};
  }

  void Rollback() noexcept override {
    in_transaction_ = false;
    scans_.Ended();
    if (!begun_) return;
    begun_ = false;
    RollbackOpen();
  }

  bool LocksDatabase() const override { return false; }
  bool TransactionPerBlock() const override { return true; }
  std::size_t MaxTextLength() const override { return kMaxPostgresTextBytes; }

  BlockStore* Blocks() override { return this; }

  std::vector<std::string_view> UnguardedKeys(std::span<const TableKey> keys) override {
    if (in_transaction_) return {};
    if (!conn_ || Pq().PQstatus(conn_.get()) == CONNECTION_BAD) Reconnect();
    bool ok = true;
    std::vector<std::string_view> unguarded = UnguardedPostgresKeys(conn_.get(), deadline_, keys, ok);
    if (!ok) DropConnection();
    return unguarded;
  }

  // Blocks queued between flushes go in one transaction, decided by one
  // statement (PostgresBatch), sent with its BEGIN in one round trip; COMMIT
  // follows in a round trip of its own, so that a break before it leaves
  // nothing stored. A batch that fails is taken back and its blocks stored
  // one by one, each a batch of its own: a failure costs no more than its
  // own blocks, which then meet it (or their own error) as they would have.
  bool QueueOriginalCourse(const OriginalCourseRow& row) override {
    return MayQueue() && batch_.AddOriginalCourse(row);
  }
  bool QueueCourseBlock(const CourseBlockRows& block) override { return MayQueue() && batch_.AddCourseBlock(block); }
  std::size_t QueuedBytes() const override { return batch_.Bytes(); }

  FlushOutcome Flush(bool durable) override {
    FlushOutcome outcome;
    SendNotice();
    // Work that cannot be stored again after a break is made durable by the
    // next batch, rather than kept waiting for the next durable commit.
    durable = durable || kept_incomplete_;
    if (batch_.Size() == 0) return outcome;
    if (read_only_) {
      // Every block meets the refusal, without a round trip.
      for (std::size_t i = 0; i < batch_.Size(); ++i) outcome.answers.emplace_back().error = ReadOnlyRefusal();
      batch_.Clear();
      return outcome;
    }
    std::optional<DatabaseError> broke;
    if (StoreBatch(batch_, durable, outcome, broke)) {
      batch_.Clear();
      return outcome;
    }
    // One by one, up to the first block that its own batch does not store
    // (the writers store that one row by row before the next goes), or
    // whose commit is in doubt.
    outcome.answers.clear();
    for (std::size_t i = 0; i < batch_.Size(); ++i) {
      if (i == 0 && broke) {
        // The block that the break met, as its own batch would have.
        outcome.answers.emplace_back().error = std::move(broke);
        break;
      }
      if (read_only_) {
        outcome.answers.emplace_back().error = ReadOnlyRefusal();
        break;
      }
      FlushOutcome one;
      if (!StoreBatch(batch_.One(i), durable, one, broke)) {
        QueuedAnswer& answer = outcome.answers.emplace_back();
        if (broke) answer.error = std::move(broke);
        if (read_only_) answer.error = ReadOnlyRefusal();
        break;
      }
      outcome.answers.push_back(std::move(one.answers.front()));
      if (one.commit.kind != CommitOutcome::Kind::kCommitted) {
        outcome.commit = std::move(one.commit);
        break;
      }
    }
    batch_.DropFirst(outcome.answers.size());
    return outcome;
  }

 private:
  // Whether blocks may be queued now. The batch writes NULL for an empty
  // text; where a table gives such a column a default, blocks go row by
  // row, which leaves the column out.
  bool MayQueue() {
    if (!Ready()) return false;
    if (!batch_checked_) {
      batch_checked_ = true;
      Pipeline pipeline(conn_.get(), deadline_);
      pipeline.Command(PostgresBatch::kTakesEmptyTextsAsNull);
      std::vector<PgResultHandle> results;
      if (!pipeline.Run(results)) {
        DropConnection();
        return false;
      }
      batch_allowed_ = Succeeded(results[0]) && Pq().PQntuples(results[0].get()) == 1 &&
                       std::string_view(Pq().PQgetvalue(results[0].get(), 0, 0)) == "t";
    }
    return batch_allowed_;
  }

  // Stores the queued blocks in one transaction and fills in their answers.
  // False when nothing of it is stored; `broke` then holds the error of a
  // connection that broke and could not be made again. A commit in doubt
  // is true, with outcome.commit saying so.
  bool StoreBatch(const PostgresBatch& batch, bool durable, FlushOutcome& outcome,
                  std::optional<DatabaseError>& broke) {
    if (!Ready()) return false;
    const BoundValues values(batch.Parameters());
    bool reconnected = false;
    for (int attempt = 1;; ++attempt) {
      Pipeline pipeline(conn_.get(), deadline_);
      StartTransaction(pipeline, durable);
      pipeline.Query(PostgresBatch::Sql(), values);
      std::vector<PgResultHandle> results;
      if (!pipeline.Run(results)) {
        // No COMMIT was sent: the server takes the transaction back, and
        // the batch goes again on a new connection.
        try {
          if (reconnected) Broken();
          reconnected = true;
          ReconnectAfterBreak();
          --attempt;
          continue;
        } catch (const DatabaseError& error) {
          broke.emplace(error);
        }
        return false;
      }
      const auto failed = std::find_if(results.begin(), results.end(),
                                       [](const PgResultHandle& result) { return !Succeeded(result); });
      if (failed == results.end() && batch.Answers(results.back().get(), outcome.answers)) {
        Pipeline commit(conn_.get(), deadline_);
        commit.Command("COMMIT");
        if (!commit.Run(results)) {
          // The batch is in doubt like the commits before it: it is stored
          // again with them, or named with them.
          const bool server_waits = ServerWaits();
          const std::string reason = CommitNotConfirmed();
          if (!server_waits) {
            KeepBatch(batch, outcome.answers);
            if (StoredAgainAfterBreak()) return true;
          }
          outcome.commit = {CommitOutcome::Kind::kInDoubt, reason};
          return true;
        }
        // COMMIT of a transaction that failed answers ROLLBACK, not an error.
        if (Succeeded(results[0]) && std::string_view(Pq().PQcmdStatus(results[0].get())) == "COMMIT") {
          Committed(durable, [&] { KeepBatch(batch, outcome.answers); });
          return true;
        }
        RollbackOpen();
        return false;
      }
      if (failed != results.end()) NoteReadOnly(failed->get());
      const bool again = failed != results.end() && IsTransientPostgresError(failed->get()) && attempt < kAttempts;
      RollbackOpen();
      if (!again) return false;
    }
  }

  // The connection is kept only once it is ready for statements.
  void Connect() {
    PgConnHandle conn = ConnectToPostgres(uri_, shown_);
    CancelStalled(conn.get());
    LearnServer(conn.get());
    if (Pq().PQenterPipelineMode(conn.get()) != 1) {
      const DatabaseError error = PostgresError(conn.get(), nullptr, shown_);
      throw DatabaseError("Cannot open course database " + shown_.Text() + ": " + error.Description(), error.Code());
    }
    conn_ = std::move(conn);
    batch_checked_ = false;
    read_only_ = false;
  }

  // A server that refuses to write refuses every block: the first refusal
  // says why, once in the run, and names the way to a primary; each block
  // after it fails at once with the server's own words, until a new
  // connection (which may reach another server).
  bool NoteReadOnly(const PGresult* result) {
    if (read_only_ || !IsReadOnlyPostgresError(result)) return read_only_;
    read_only_ = true;
    refusal_ = PostgresError(conn_.get(), result, shown_).Description();
    return true;
  }

  // The host and port of the server that the connection reached: of a URI
  // with several hosts, the one that libpq picked.
  std::string ServerName() const {
    std::string server = Pq().PQhost(conn_.get()) != nullptr ? Pq().PQhost(conn_.get()) : "";
    if (const char* port = Pq().PQport(conn_.get()); port != nullptr && *port != '\0') server += ":" + std::string(port);
    return server;
  }

  DatabaseError ReadOnlyRefusal() {
    if (read_only_explained_) return DatabaseError(refusal_, PGRES_FATAL_ERROR);
    read_only_explained_ = true;
    const std::string server = ServerName();
    return DatabaseError(refusal_ + " (the PostgreSQL server " + server + " of " + shown_.Text() +
                             " is read-only, a standby perhaps: it stores nothing. Name the primary, or give a URI"
                             " with several hosts target_session_attrs=read-write)",
                         PGRES_FATAL_ERROR);
  }

  void RefuseWhenReadOnly() {
    if (read_only_) throw ReadOnlyRefusal();
  }

  // The program's settings hold for its own transactions alone, set in each
  // (set_config(..., true) is SET LOCAL), never for the session: a pool in
  // transaction mode hands the session on to other clients. Settings that
  // the server does not know (a PostgreSQL-compatible server may lack them)
  // are left at the server's own, and so is all of it when the server cannot
  // say what it knows.
  void LearnServer(PGconn* conn) {
    settings_.clear();
    durable_.clear();
    async_commit_ = false;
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
    async_commit_ = knows("synchronous_commit");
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

  static std::string SelectOf(const std::vector<std::string>& columns) {
    std::string sql;
    for (const std::string& column : columns) sql += (sql.empty() ? "SELECT " : ", ") + column;
    return sql;
  }

  // BEGIN and the transaction's settings; durable: and what makes its
  // commit durable. Returns the number of statements added.
  std::size_t StartTransaction(Pipeline& pipeline, bool durable) const {
    pipeline.Command("BEGIN ISOLATION LEVEL READ COMMITTED");
    std::size_t added = 1;
    if (!settings_.empty()) {
      pipeline.Command(settings_.c_str());
      ++added;
    }
    if (durable) added += Durable(pipeline);
    return added;
  }

  std::size_t Durable(Pipeline& pipeline) const {
    if (durable_.empty()) return 0;
    pipeline.Command(durable_.c_str());
    return 1;
  }

  // Connects again after the connection broke: within the reconnect wait
  // after the break, trying again and again; after that, unless an attempt
  // failed moments ago: then the same error at once.
  void Reconnect() {
    if (broke_at_) return ReconnectWithin(*broke_at_ + reconnect_.wait);
    const auto now = std::chrono::steady_clock::now();
    if (failed_connect_ && now - failed_connect_->first < kReconnectDelay) throw failed_connect_->second;
    failed_connect_.reset();
    conn_.reset();
    try {
      Connect();
    } catch (const DatabaseError& error) {
      // From the end of the attempt: an attempt takes up to a connect timeout.
      failed_connect_.emplace(std::chrono::steady_clock::now(), error);
      throw;
    }
    stored_again_ = StoreKeptAgain();
  }

  // Tries to connect until `give_up`, pausing longer and longer between the
  // attempts; then stores again what the break may have cost. A server
  // that stays away throws its error, and what was kept is given up: the
  // break names it.
  void ReconnectWithin(std::chrono::steady_clock::time_point give_up) {
    for (auto pause = kFirstReconnectPause;; pause = std::min(2 * pause, kLongestReconnectPause)) {
      conn_.reset();
      try {
        Connect();
        break;
      } catch (const DatabaseError& error) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= give_up) {
          broke_at_.reset();
          ForgetKept();
          stored_again_ = false;
          failed_connect_.emplace(now, error);
          throw;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, give_up - now));
      }
    }
    broke_at_.reset();
    notice_ = "Connected again to the course database " + shown_.Text() + " at the PostgreSQL server " +
              ServerName() + " after the connection broke; blocks not yet known to be durable are stored again.";
    SendNotice();
    stored_again_ = StoreKeptAgain();
  }

  void SendNotice() {
    if (notice_.empty()) return;
    if (!reconnect_.notice || reconnect_.notice(notice_)) notice_.clear();
  }

  // The connection broke with nothing of the current work on it: a new one
  // with the work since the last durable commit stored again, or the error
  // of a server that is gone (or of work that could not be stored again),
  // as a lost connection.
  void ReconnectAfterBreak() {
    const std::string reason = DropConnection();
    try {
      Reconnect();
    } catch (const DatabaseError& error) {
      throw DatabaseError(error.Description(), error.Code(), DatabaseError::Kind::kConnectionLost);
    }
    if (!stored_again_) throw DatabaseError(reason, CONNECTION_BAD, DatabaseError::Kind::kConnectionLost);
  }

  // After a break: true when a new connection came within the reconnect
  // wait and what the break may have cost is stored again.
  bool StoredAgainAfterBreak() {
    try {
      ReconnectAfterBreak();
      return true;
    } catch (const DatabaseError&) {
      return false;
    }
  }

  // Stores the kept blocks again, durably, on the new connection, in the
  // order they came: batches, which add only what is missing. False when
  // some work of their time cannot be stored again, or this failed.
  bool StoreKeptAgain() {
    const bool complete = !kept_incomplete_;
    std::vector<std::unique_ptr<BoundValues>> values;
    for (std::vector<KeptBatch>* kept : {&kept_earlier_, &kept_}) {
      for (KeptBatch& batch : *kept) values.push_back(std::make_unique<BoundValues>(std::move(batch)));
    }
    ForgetKept();
    if (values.empty()) return complete;
    for (int attempt = 1;; ++attempt) {
      Pipeline pipeline(conn_.get(), deadline_);
      StartTransaction(pipeline, /*durable=*/true);
      for (const auto& batch : values) pipeline.Query(PostgresBatch::Sql(), *batch);
      pipeline.Command("COMMIT");
      std::vector<PgResultHandle> results;
      if (!pipeline.Run(results)) {
        CommitNotConfirmed();
        return false;
      }
      const auto failed = std::find_if(results.begin(), results.end(),
                                       [](const PgResultHandle& result) { return !Succeeded(result); });
      if (failed == results.end() && std::string_view(Pq().PQcmdStatus(results.back().get())) == "COMMIT") {
        return complete;
      }
      if (failed != results.end()) NoteReadOnly(failed->get());
      const bool again = failed != results.end() && IsTransientPostgresError(failed->get()) && attempt < kAttempts;
      RollbackOpen();
      if (!again) return false;
    }
  }

  // A commit succeeded; `keep` keeps its blocks. A durable one makes every
  // commit before it durable on this server, but a standby that the server
  // streams to asynchronously may lack the last of them still: they are
  // kept until the durable commit after it.
  template <class Keep>
  void Committed(bool durable, Keep&& keep) {
    keep();
    if (!durable) return;
    std::swap(kept_earlier_, kept_);
    kept_.clear();
    kept_incomplete_ = false;
  }

  void ForgetKept() {
    kept_earlier_.clear();
    kept_.clear();
    kept_incomplete_ = false;
  }

  // Keeps the blocks of the batch that added rows: the whole batch where
  // every block did (a first load).
  void KeepBatch(const PostgresBatch& batch, const std::vector<QueuedAnswer>& answers) {
    const auto added = [&](std::size_t i) { return answers[i].original_added || answers[i].course.rows_added; };
    std::size_t count = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) count += added(i) ? 1 : 0;
    if (count == 0) return;
    if (count == batch.Size()) {
      kept_.push_back(batch.Parameters());
      return;
    }
    PostgresBatch kept;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      if (!added(i)) continue;
      batch.Visit(
          i, [&](const OriginalCourseRow& row) { kept.AddOriginalCourse(row); },
          [&](const CourseBlockRows& block) { kept.AddCourseBlock(block); });
    }
    kept_.push_back(kept.Parameters());
  }

  // Whether the server has the connection's last statement still running
  // (as a commit that waits for a synchronous standby does): the
  // connection did not break.
  bool ServerWaits() const {
    return conn_ && Pq().PQstatus(conn_.get()) == CONNECTION_OK && Pq().PQisBusy(conn_.get());
  }

  bool Ready() const { return !in_transaction_ && conn_ && Pq().PQstatus(conn_.get()) == CONNECTION_OK; }

  // Runs one of the record sets' statements. Statements go unnamed, planned
  // anew each time: a named one would outlive its transaction, which a pool
  // in transaction mode hands any server connection.
  PgResultHandle Run(const Statement& statement, std::span<const Parameter> parameters) {
    if (!conn_ || Pq().PQstatus(conn_.get()) == CONNECTION_BAD) {
      if (begun_) Broken();  // the open transaction went with the connection
      ReconnectAfterBreak();
    }
    RefuseWhenReadOnly();
    const std::uint64_t key = StatementKey(statement);
    auto text = texts_.find(key);
    if (text == texts_.end()) text = texts_.emplace(key, StatementText(statement, kPostgresDialect)).first;
    const std::string& sql = text->second;
    const BoundValues values(parameters);
    bool reconnected = false;
    for (int attempt = 1;; ++attempt) {
      const bool begin = in_transaction_ && !begun_;
      const bool guarded = begun_;

      Pipeline pipeline(conn_.get(), deadline_);
      std::size_t executed = 0;
      if (begin) executed += StartTransaction(pipeline, /*durable=*/false);
      if (guarded) {
        pipeline.Command("SAVEPOINT quorvane_statement");
        ++executed;
      }
      pipeline.Query(sql, values);
      if (guarded) pipeline.Command("RELEASE SAVEPOINT quorvane_statement");
      std::vector<PgResultHandle> results;
      if (!pipeline.Run(results)) {
        // A connection that the server closed while it was idle: when
        // nothing of this transaction had reached it, connect again and
        // run the statement once more.
        if (begun_ || reconnected) Broken();
        reconnected = true;
        ReconnectAfterBreak();
        continue;
      }

      const auto failed = std::find_if(results.begin(), results.end(),
                                       [](const PgResultHandle& result) { return !Succeeded(result); });
      if (failed == results.end()) {
        if (begin) begun_ = true;
        return std::move(results[executed]);
      }
      DatabaseError error = NoteReadOnly(failed->get()) ? ReadOnlyRefusal() : PostgresError(conn_.get(), failed->get(), shown_);
      const bool again = IsTransientPostgresError(failed->get()) && attempt < kAttempts;
      if (begin) {
        RollbackOpen();
      } else if (guarded) {
        TakeBackStatement(error.Description());
      }
      if (!again) throw error;
    }
  }

  // Back to the state before the failed statement; if even that fails, the
  // whole transaction is gone.
  void TakeBackStatement(const std::string& reason) {
    Pipeline pipeline(conn_.get(), deadline_);
    pipeline.Command("ROLLBACK TO SAVEPOINT quorvane_statement");
    pipeline.Command("RELEASE SAVEPOINT quorvane_statement");
    std::vector<PgResultHandle> results;
    if (!pipeline.Run(results)) Broken();
    if (!Succeeded(results[0]) || !Succeeded(results[1])) {
      RollbackOpen();
      begun_ = false;
      throw DatabaseError(reason, 0, DatabaseError::Kind::kTransactionLost);
    }
  }

  // Makes the commits so far durable: a durable commit flushes the server's
  // log up to itself (and waits for a synchronous standby). Without
  // asynchronous commits each commit was durable on its own.
  CommitOutcome MakeDurable() {
    if (!conn_) {
      // The break gave up on what it could not store again, and named it.
      const bool nothing_kept = kept_earlier_.empty() && kept_.empty() && !kept_incomplete_;
      if (nothing_kept || StoredAgainAfterBreak()) return {};
      return {CommitOutcome::Kind::kInDoubt, "The connection to the PostgreSQL server broke."};
    }
    if (!async_commit_) return {};
    if (read_only_) return {CommitOutcome::Kind::kInDoubt, refusal_};
    Pipeline pipeline(conn_.get(), deadline_);
    StartTransaction(pipeline, /*durable=*/true);
    pipeline.Command("COMMIT");
    std::vector<PgResultHandle> results;
    if (!pipeline.Run(results)) {
      const bool server_waits = ServerWaits();
      const std::string reason = CommitNotConfirmed();
      // Stored again, durably, on a new connection.
      if (!server_waits && StoredAgainAfterBreak()) return {};
      return {CommitOutcome::Kind::kInDoubt, reason};
    }
    for (const PgResultHandle& result : results) {
      if (!Succeeded(result)) {
        // The commits before it may not be durable.
        const std::string reason = PostgresError(conn_.get(), result.get(), shown_).Description();
        RollbackOpen();
        return {CommitOutcome::Kind::kInDoubt, reason};
      }
    }
    Committed(true, [] {});
    return {};
  }

  void RollbackOpen() noexcept {
    if (!conn_ || Pq().PQstatus(conn_.get()) == CONNECTION_BAD) return;
    // A failed COMMIT has ended the transaction already.
    if (Pq().PQtransactionStatus(conn_.get()) == PQTRANS_IDLE) return;
    Pipeline pipeline(conn_.get(), deadline_);
    pipeline.Command("ROLLBACK");
    std::vector<PgResultHandle> results;
    if (!pipeline.Run(results)) conn_.reset();
  }

  // The connection broke; the next statement connects again. Returns the
  // reason.
  std::string DropConnection() {
    std::string reason = conn_ ? shown_.Scrub(OneLine(Pq().PQerrorMessage(conn_.get()))) : std::string();
    if (conn_ && !broke_at_) broke_at_ = std::chrono::steady_clock::now();
    conn_.reset();
    scans_.Ended();
    return reason.empty() ? "The connection to the PostgreSQL server broke." : reason;
  }

  // The reason for a commit whose answer did not come. A commit that the
  // server has written but not confirmed waits, as a rule, for a synchronous
  // standby that is down; it holds its transaction's locks meanwhile.
  std::string CommitNotConfirmed() {
    const bool answered = !ServerWaits();
    // Cancelled from the next connection, or at the end of the run. Its
    // work is named, not stored again: that would wait as long again.
    if (!answered) {
      stalled_backend_ = Pq().PQbackendPID(conn_.get());
      ForgetKept();
    }
    std::string reason = DropConnection();
    if (answered) return reason;
    return "The PostgreSQL server did not confirm the commit in time; it may be waiting for a synchronous standby"
           " (synchronous_standby_names).";
  }

  // Cancels the statement that a connection given up on left running, so
  // that it does not hold its transaction's locks. Only a backend of this
  // program that waits for a synchronous standby: through a pool the
  // number is the pool's, not a backend's.
  void CancelStalled(PGconn* conn) {
    if (stalled_backend_ == 0) return;
    const std::string sql =
        "SELECT pg_catalog.pg_cancel_backend(pid) FROM pg_catalog.pg_stat_activity WHERE pid = " +
        std::to_string(stalled_backend_) +
        " AND wait_event = 'SyncRep' AND usename = current_user AND application_name = 'quorvane'";
    stalled_backend_ = 0;
    const PgResultHandle ignored(Pq().PQexec(conn, sql.c_str()));
  }

  [[noreturn]] void Broken() { throw DropBrokenConnection(); }

  DatabaseError DropBrokenConnection() {
    const bool lost = begun_;
    begun_ = false;
    const std::string reason = DropConnection();
    return DatabaseError(reason, CONNECTION_BAD,
                         lost ? DatabaseError::Kind::kTransactionLost : DatabaseError::Kind::kConnectionLost);
  }

  std::string uri_;
  ShownUri shown_;
  std::chrono::milliseconds busy_timeout_;
  std::chrono::milliseconds deadline_;
  PostgresReconnect reconnect_;
  std::optional<std::pair<std::chrono::steady_clock::time_point, DatabaseError>> failed_connect_;
  // When the connection broke, while attempts to make it again go on.
  std::optional<std::chrono::steady_clock::time_point> broke_at_;
  std::string notice_;  // that it connected again, until it goes out
  // Blocks to be stored again after a break: those committed since the last
  // durable commit, and those from the durable commit before it up to it.
  // Incomplete: other work since the last durable commit cannot be.
  // Each as the batch statement's values (PostgresBatch::Parameters): the
  // values alone take a fraction of the memory of the blocks.
  using KeptBatch = std::vector<std::string>;
  std::vector<KeptBatch> kept_;
  std::vector<KeptBatch> kept_earlier_;
  bool kept_incomplete_ = false;
  bool stored_again_ = true;  // by the last attempt to connect again
  PgConnHandle conn_;
  // On this connection: whether commits may be asynchronous, the statement
  // that sets up each transaction, and the one that makes a commit durable.
  bool async_commit_ = false;
  std::string settings_;
  std::string durable_;
  std::unordered_map<std::uint64_t, std::string> texts_;  // statement id -> text
  PostgresScans scans_;
  PostgresBatch batch_;
  bool batch_checked_ = false;  // on this connection: whether blocks may be queued
  bool batch_allowed_ = false;
  int stalled_backend_ = 0;  // the backend of a connection given up on
  bool read_only_ = false;   // this connection's server refused to write
  bool read_only_explained_ = false;
  std::string refusal_;          // the server's words for it
  bool in_transaction_ = false;  // Begin was called
  bool begun_ = false;           // and BEGIN has reached the server
  bool wrote_ = false;           // and a row was inserted
};

}  // namespace

std::unique_ptr<Engine> OpenPostgresEngine(const std::string& uri, std::chrono::milliseconds busy_timeout,
                                           PostgresReconnect reconnect) {
  return std::make_unique<PostgresEngine>(uri, busy_timeout, std::move(reconnect));
}

}  // namespace quorvane
