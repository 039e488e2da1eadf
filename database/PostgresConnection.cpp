#include "database/PostgresConnection.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_map>

#include "database/DatabaseError.h"
#include "database/PostgresBlockStatements.h"
#include "database/PostgresPipeline.h"
#include "database/PostgresSession.h"
#include "database/PostgresUri.h"

namespace quorvane {
namespace {

// A statement that meets a deadlock or a serialization failure is run again
// up to this many times in all before its error is raised.
constexpr int kAttempts = 3;

// "[Course]" -> "Course" in double quotes: the record sets' bracketed names
// as PostgreSQL identifiers, case preserved.
std::string QuotedName(std::string_view name) {
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

// Transactions: every block that stores a row is one transaction, begun
// with its first row and committed at the block's end, so that two runs on
// one database hold each other up for one block at most and always take
// row locks in the same order (no deadlock between them). An error inside a
// PostgreSQL transaction would abort all of it, so each statement in an open
// transaction runs under a savepoint: a failed statement takes back itself
// alone, and the rows stored before it in the block stay, as on SQLite.
// Block commits are asynchronous (synchronous_commit off); about once per
// batch duration, and at the end of the run, a commit waits until the
// server has made everything durable.
// A block whose work the writers hand over whole (StoreOriginalCourse,
// StoreCourseBlock) goes instead as one statement that does the lookups and
// inserts at once, sent with its BEGIN and COMMIT in one round trip. If it
// fails, the transaction is rolled back and the writers store the block
// again statement by statement as above, which meets the error again where
// the block would have and keeps the rows stored before it.
class PostgresConnection final : public Connection {
 public:
  PostgresConnection(std::string uri, const EngineSettings& settings,
                     std::function<void(const std::string&)> report_loss)
      : uri_(std::move(uri)), shown_(uri_), settings_(settings), report_loss_(std::move(report_loss)) {
    Connect();
  }

  std::size_t SelectRows(std::string_view table, std::span<const Condition> selection,
                         std::span<const std::string_view> columns, std::vector<ColumnText>& values) override {
    std::string sql = "SELECT ";
    if (columns.empty()) sql.append("1");
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) sql.append(",");
      sql.append(QuotedName(columns[i]));
    }
    sql.append(" FROM ").append(QuotedName(table));
    std::vector<Parameter> parameters;
    for (std::size_t i = 0; i < selection.size(); ++i) {
      sql.append(i == 0 ? " WHERE " : " AND ").append(QuotedName(selection[i].column));
      sql.append("=$").append(std::to_string(i + 1));
      parameters.push_back(selection[i].value);
    }

    const PgResultHandle result = Run(sql, parameters, /*writes=*/false);
    const int rows = PQntuples(result.get());
    values.clear();
    values.reserve(static_cast<std::size_t>(rows) * columns.size());
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < static_cast<int>(columns.size()); ++column) {
        if (PQgetisnull(result.get(), row, column)) {
          values.emplace_back(std::nullopt);
        } else {
          values.emplace_back(std::string(PQgetvalue(result.get(), row, column),
                                          static_cast<std::size_t>(PQgetlength(result.get(), row, column))));
        }
      }
    }
    return static_cast<std::size_t>(rows);
  }

  bool InsertRow(std::string_view table, std::span<const std::string_view> columns,
                 std::span<const Parameter> values) override {
    std::string sql = "INSERT INTO " + QuotedName(table);
    if (columns.empty()) {
      sql.append(" DEFAULT VALUES");
    } else {
      sql.append(" (");
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) sql.append(",");
        sql.append(QuotedName(columns[i]));
      }
      sql.append(") VALUES (");
      for (std::size_t i = 0; i < columns.size(); ++i) sql.append(i == 0 ? "$" : ",$").append(std::to_string(i + 1));
      sql.append(")");
    }
    // No ON CONFLICT DO NOTHING: it refuses every row of a table with a
    // deferrable unique constraint. A row with the same key, also one that
    // another run stores at this moment (the insert waits for that run's
    // block), fails this statement alone.
    try {
      Run(sql, values, /*writes=*/true);
      ++rows_in_transaction_;
      return true;
    } catch (const DatabaseError& error) {
      if (error.GetKind() == DatabaseError::Kind::kUniqueViolation) return false;
      throw;
    }
  }

  bool StoreOriginalCourse(const OriginalCourseRow& row) override {
    if (!CanStoreAtOnce()) return false;
    std::vector<Parameter> parameters;
    const std::string* sql = block_statements_.OriginalCourse(row, parameters);
    if (sql == nullptr) return false;
    std::optional<BoundValues> values;
    try {
      values.emplace(parameters);
    } catch (const DatabaseError&) {
      return false;  // a text too long: the row by row way says so
    }
    const std::optional<PgResultHandle> result = RunAtOnce(*sql, *values, CommandRows);
    return result.has_value();
  }

  std::optional<CourseBlockOutcome> StoreCourseBlock(const CourseBlockRows& block) override {
    if (!CanStoreAtOnce()) return std::nullopt;
    for (const std::string& name : block.module_names) {
      if (name.empty()) return std::nullopt;
    }
    std::vector<Parameter> parameters;
    const std::string* sql = block_statements_.CourseBlock(block, parameters);
    if (sql == nullptr) return std::nullopt;
    std::optional<BoundValues> values;
    try {
      values.emplace(parameters, block.module_names);
    } catch (const DatabaseError&) {
      return std::nullopt;  // a text too long: the row by row way says so
    }
    const auto rows_added = [](const PGresult* result) { return CountAt(result, 2); };
    const std::optional<PgResultHandle> result = RunAtOnce(*sql, *values, rows_added);
    if (!result) return std::nullopt;
    return CourseBlockOutcome{FoundAt(result->get(), 0), FoundAt(result->get(), 1)};
  }

  std::size_t MaxTextLength() const override { return kMaxPostgresTextBytes; }

  bool EndOfBlock() override {
    const bool durable = std::chrono::steady_clock::now() - batch_started_ >= settings_.batch_duration;
    if (!in_transaction_) {
      if (committed_not_durable_ && durable) MakeDurable();
      return !committed_not_durable_;
    }
    if (settings_.dry_run) return false;
    Commit(durable);
    return !committed_not_durable_;
  }

  void EndOfRun() override {
    if (settings_.dry_run) {
      if (in_transaction_) Rollback();
      return;
    }
    if (in_transaction_) {
      Commit(/*durable=*/true);
    } else if (committed_not_durable_) {
      MakeDurable();
    }
  }

 private:
  // The connection is kept only once it is ready for statements.
  void Connect() {
    PgConnHandle conn = ConnectToPostgres(uri_, shown_);
    // Index-only scans: the lookups here fetch a row or a few by key, mostly
    // rows written moments ago that the visibility map does not cover yet,
    // so a plain index scan does the same work. Its smaller state per scan
    // keeps the server process from giving memory back and taking it again
    // at every statement, which made a run of found rows three times slower.
    // The first statement has the server process take and give back 8 MB
    // once. A C library that hands large blocks back to the system then
    // keeps more free memory before it gives any back, so the process stops
    // returning memory and taking it again at every block: a second run
    // of found rows took twice as long without it.
    const std::string setup = "SELECT length(repeat('x', 8000000)); SET synchronous_commit TO off; SET enable_indexonlyscan TO off; SET lock_timeout TO " +
                              std::to_string(settings_.busy_timeout.count());
    const PgResultHandle result(PQexec(conn.get(), setup.c_str()));
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) FailToOpen(conn.get(), result.get());
    if (PQenterPipelineMode(conn.get()) != 1) FailToOpen(conn.get(), nullptr);
    conn_ = std::move(conn);
    prepared_.clear();
  }

  [[noreturn]] void FailToOpen(PGconn* conn, const PGresult* result) {
    const DatabaseError error = PostgresError(conn, result, shown_);
    throw DatabaseError("Cannot open course database " + shown_.Text() + ": " + error.Description(), error.Code(),
                        error.GetKind());
  }

  // Runs one statement, prepared once per connection and kept by its text.
  // `writes`: the statement stores rows, so a transaction is begun first if
  // none is open.
  PgResultHandle Run(const std::string& sql, std::span<const Parameter> parameters, bool writes) {
    if (!conn_ || PQstatus(conn_.get()) == CONNECTION_BAD) {
      if (conn_) LoseConnection();
      Connect();
    }
    const BoundValues values(parameters);
    for (int attempt = 1;; ++attempt) {
      const bool begin = writes && !in_transaction_;
      const bool guarded = in_transaction_;
      const auto found = prepared_.find(sql);
      const bool prepare = found == prepared_.end();
      const std::string name = prepare ? "quorvane_" + std::to_string(++statements_made_) : found->second;

      Pipeline pipeline(conn_.get());
      if (begin) pipeline.Command("BEGIN ISOLATION LEVEL READ COMMITTED");
      if (guarded) pipeline.Command("SAVEPOINT quorvane_statement");
      if (prepare) pipeline.Prepare(name, sql, values.Count());
      pipeline.Execute(name, values);
      if (guarded) pipeline.Command("RELEASE SAVEPOINT quorvane_statement");
      std::vector<PgResultHandle> results;
      if (!pipeline.Run(results)) ConnectionLost();

      const std::size_t statement = (begin ? 1 : 0) + (guarded ? 1 : 0) + (prepare ? 1 : 0);
      if (prepare && Succeeded(results[statement - 1])) prepared_.emplace(sql, name);
      const PGresult* failed = nullptr;
      for (const auto& result : results) {
        if (!Succeeded(result)) {
          failed = result.get();
          break;
        }
      }
      if (failed == nullptr) {
        if (begin) Began();
        return std::move(results[statement]);
      }
      DatabaseError error = PostgresError(conn_.get(), failed, shown_);
      const bool again = IsTransientPostgresError(failed) && attempt < kAttempts;
      if (begin) {
        Rollback();
      } else if (guarded) {
        TakeBackStatement(error.Description());
      }
      if (!again) throw error;
    }
  }

  // A block may go at once on a working connection between blocks (no
  // statement of this block has run), never in a dry run.
  bool CanStoreAtOnce() const {
    return settings_.blocks_at_once && !settings_.dry_run && !in_transaction_ && conn_ &&
           PQstatus(conn_.get()) == CONNECTION_OK;
  }

  // Runs `sql` as a transaction of its own, sent with its BEGIN and COMMIT in
  // one round trip, and returns its result; `rows_added` reads from that
  // result how many rows it added. Nullopt when the statement or the commit
  // failed: then nothing is stored and the transaction is over. Throws
  // DatabaseError when the connection broke.
  std::optional<PgResultHandle> RunAtOnce(const std::string& sql, const BoundValues& values,
                                          std::int64_t (*rows_added)(const PGresult*)) {
    const auto now = std::chrono::steady_clock::now();
    if (!committed_not_durable_) batch_started_ = now;
    const bool durable = now - batch_started_ >= settings_.batch_duration;

    // The transaction's own statements are prepared like the block's, so
    // that the server parses them once per connection, not once per block.
    static const std::string kBegin = "BEGIN ISOLATION LEVEL READ COMMITTED";
    static const std::string kDurable = "SET LOCAL synchronous_commit TO on";
    static const std::string kCommit = "COMMIT";
    static const BoundValues kNoValues({});
    std::vector<std::pair<const std::string*, const BoundValues*>> statements{{&kBegin, &kNoValues}};
    if (durable) statements.emplace_back(&kDurable, &kNoValues);
    const std::size_t block_statement = statements.size();
    statements.emplace_back(&sql, &values);
    statements.emplace_back(&kCommit, &kNoValues);

    Pipeline pipeline(conn_.get());
    std::vector<std::size_t> answer_of(statements.size());       // the answer to each statement's execution
    std::vector<std::pair<std::size_t, std::size_t>> prepares;  // the answer to a prepare, its statement
    std::vector<std::string> names(statements.size());
    std::size_t answers_expected = 0;
    for (std::size_t i = 0; i < statements.size(); ++i) {
      const auto& [text, bound] = statements[i];
      if (const auto found = prepared_.find(*text); found != prepared_.end()) {
        names[i] = found->second;
      } else {
        names[i] = "quorvane_" + std::to_string(++statements_made_);
        pipeline.Prepare(names[i], *text, bound->Count());
        prepares.emplace_back(answers_expected++, i);
      }
      pipeline.Execute(names[i], *bound);
      answer_of[i] = answers_expected++;
    }
    std::vector<PgResultHandle> answers;
    if (!pipeline.Run(answers)) ConnectionLost();

    for (const auto& [answer, statement] : prepares) {
      if (Succeeded(answers[answer])) prepared_.emplace(*statements[statement].first, names[statement]);
    }
    const bool failed =
        std::any_of(answers.begin(), answers.end(), [](const PgResultHandle& answer) { return !Succeeded(answer); });
    // COMMIT of a transaction that failed answers ROLLBACK, not an error.
    if (failed || std::string_view(PQcmdStatus(answers.back().get())) != "COMMIT") {
      Rollback();
      return std::nullopt;
    }
    PgResultHandle result = std::move(answers[answer_of[block_statement]]);
    // A commit that added nothing had no transaction ID: even a durable one
    // made nothing durable.
    if (rows_added(result.get()) > 0) committed_not_durable_ = !durable;
    return result;
  }

  void Began() {
    in_transaction_ = true;
    rows_in_transaction_ = 0;
    if (!committed_not_durable_) batch_started_ = std::chrono::steady_clock::now();
  }

  // Back to the state before the failed statement; if even that fails, the
  // whole transaction is gone.
  void TakeBackStatement(const std::string& reason) {
    Pipeline pipeline(conn_.get());
    pipeline.Command("ROLLBACK TO SAVEPOINT quorvane_statement");
    pipeline.Command("RELEASE SAVEPOINT quorvane_statement");
    std::vector<PgResultHandle> results;
    if (!pipeline.Run(results)) ConnectionLost();
    if (!Succeeded(results[0]) || !Succeeded(results[1])) Abandon(reason);
  }

  // Commits the block's transaction. Never throws: a failed commit goes to
  // the loss handler.
  void Commit(bool durable) {
    Pipeline pipeline(conn_.get());
    if (durable) pipeline.Command("SET LOCAL synchronous_commit TO on");
    pipeline.Command("COMMIT");
    std::vector<PgResultHandle> results;
    if (!pipeline.Run(results)) {
      LoseConnection();
      return;
    }
    const PgResultHandle& commit = results.back();
    const bool failed_before = durable && !Succeeded(results.front());
    // COMMIT of a transaction that failed answers ROLLBACK, not an error.
    if (failed_before || !Succeeded(commit) || std::string_view(PQcmdStatus(commit.get())) != "COMMIT") {
      const PGresult* failed = failed_before ? results.front().get() : commit.get();
      std::string reason = PostgresError(conn_.get(), failed, shown_).Description();
      if (Succeeded(commit)) reason = "the server rolled the transaction back";
      Abandon(reason);
      return;
    }
    in_transaction_ = false;
    if (durable) {
      committed_not_durable_ = false;
    } else if (rows_in_transaction_ > 0) {
      committed_not_durable_ = true;
    }
  }

  // Waits until the server has made the commits so far durable: a commit
  // with a transaction ID flushes the server's log up to itself.
  void MakeDurable() {
    if (!conn_ || PQstatus(conn_.get()) == CONNECTION_BAD) {
      LoseConnection();
      return;
    }
    Pipeline pipeline(conn_.get());
    pipeline.Command("BEGIN");
    pipeline.Command("SET LOCAL synchronous_commit TO on");
    pipeline.Command("SELECT txid_current()");
    pipeline.Command("COMMIT");
    std::vector<PgResultHandle> results;
    if (!pipeline.Run(results)) {
      LoseConnection();
      return;
    }
    for (const auto& result : results) {
      if (!Succeeded(result)) {
        const std::string reason = PostgresError(conn_.get(), result.get(), shown_).Description();
        Rollback();
        committed_not_durable_ = false;
        report_loss_(reason);
        return;
      }
    }
    committed_not_durable_ = false;
  }

  // Ends the open transaction without its work; reports the rows it held,
  // and commits not yet durable, as lost.
  void Abandon(const std::string& reason) {
    Rollback();
    const bool lost = rows_in_transaction_ > 0 || committed_not_durable_;
    in_transaction_ = false;
    rows_in_transaction_ = 0;
    committed_not_durable_ = false;
    if (lost) report_loss_(reason);
  }

  void Rollback() {
    in_transaction_ = false;
    if (!conn_ || PQstatus(conn_.get()) == CONNECTION_BAD) return;
    // A failed COMMIT has ended the transaction already.
    if (PQtransactionStatus(conn_.get()) == PQTRANS_IDLE) return;
    Pipeline pipeline(conn_.get());
    pipeline.Command("ROLLBACK");
    std::vector<PgResultHandle> results;
    if (!pipeline.Run(results)) conn_.reset();
  }

  // The connection broke: what the server had not made durable may be gone.
  // The next statement connects again.
  void LoseConnection() {
    const std::string reason =
        conn_ ? shown_.Scrub(OneLine(PQerrorMessage(conn_.get()))) : std::string("no connection to the server");
    conn_.reset();
    prepared_.clear();
    const bool lost = (in_transaction_ && rows_in_transaction_ > 0) || committed_not_durable_;
    in_transaction_ = false;
    rows_in_transaction_ = 0;
    committed_not_durable_ = false;
    if (lost) report_loss_(reason.empty() ? "the connection to the server broke" : reason);
  }

  [[noreturn]] void ConnectionLost() {
    const std::string reason = conn_ ? shown_.Scrub(OneLine(PQerrorMessage(conn_.get()))) : std::string();
    LoseConnection();
    throw DatabaseError(reason.empty() ? "The connection to the PostgreSQL server broke." : reason, CONNECTION_BAD);
  }

  std::string uri_;
  ShownUri shown_;
  EngineSettings settings_;
  std::function<void(const std::string&)> report_loss_;
  PgConnHandle conn_;
  std::unordered_map<std::string, std::string> prepared_;  // statement text -> name on this connection
  PostgresBlockStatements block_statements_;
  std::size_t statements_made_ = 0;
  bool in_transaction_ = false;
  std::size_t rows_in_transaction_ = 0;
  bool committed_not_durable_ = false;
  std::chrono::steady_clock::time_point batch_started_;
};

}  // namespace

std::unique_ptr<Connection> OpenPostgresConnection(const std::string& uri, const EngineSettings& settings,
                                                   std::function<void(const std::string&)> report_loss) {
  return std::make_unique<PostgresConnection>(uri, settings, std::move(report_loss));
}

}  // namespace quorvane
