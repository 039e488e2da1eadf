#include "database/SqliteConnection.h"

#include <sqlite3.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <thread>
#include <unordered_map>

#include "database/DatabaseError.h"
#include "database/RecentStatements.h"
#include "database/TextEncoding.h"

namespace quorvane {
namespace {

struct DatabaseCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, DatabaseCloser>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// How often a connection that waits for the lock tries again.
constexpr std::chrono::milliseconds kLockPoll{1};
// How long a load stays away from the lock after committing a batch, so
// that a program waiting for it gets its turn.
constexpr std::chrono::milliseconds kTurnForOthers{5};

// Resets a statement when a step is done with it, so that no statement keeps
// a read open past its call (a commit would wait for it). The bindings stay:
// every call binds all of its statement's parameters before the first step.
class StepGuard {
 public:
  explicit StepGuard(sqlite3_stmt* statement) : statement_(statement) {}
  ~StepGuard() { sqlite3_reset(statement_); }
  StepGuard(const StepGuard&) = delete;
  StepGuard& operator=(const StepGuard&) = delete;

 private:
  sqlite3_stmt* statement_;
};

bool IsJetDatabase(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char header[32] = {};
  file.read(header, sizeof header);
  const std::string_view text(header, static_cast<std::size_t>(file.gcount()));
  return text.size() > 19 &&
         (text.substr(4, 15) == "Standard Jet DB" || text.substr(4, 15) == "Standard ACE DB");
}

// SQLite reads names that start with "file:" or ":" as URIs or in-memory
// databases; a course database is always a plain file.
std::string PlainFileName(const std::string& path) {
  if (path.starts_with(':') || path.starts_with("file:")) return "./" + path;
  return path;  // also a Windows path with a drive, which "./" would spoil
}

class SqliteConnection final : public Connection {
 public:
  SqliteConnection(std::string path, DatabaseHandle db, const EngineSettings& settings,
                   std::function<void(const std::string&)> report_loss)
      : path_(std::move(path)), db_(std::move(db)), settings_(settings), report_loss_(std::move(report_loss)) {
    sqlite3_busy_handler(db_.get(), &SqliteConnection::WaitForLock, this);
  }

  ~SqliteConnection() override {
    statements_.clear();
    if (in_transaction_) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }

  std::size_t SelectRows(std::string_view table, std::span<const Condition> selection,
                         std::span<const std::string_view> columns, std::vector<ColumnText>& values) override {
    const StatementShape shape{StatementShape::Kind::kSelect, table, columns, selection};
    BeginBatch();
    sqlite3_stmt* statement = Statement(shape);
    StepGuard guard(statement);
    MakeRoomForConversions(selection.size());
    for (std::size_t i = 0; i < selection.size(); ++i) Bind(statement, i, selection[i].value);
    values.clear();
    std::size_t rows = 0;
    for (;;) {
      const int rc = sqlite3_step(statement);
      if (rc == SQLITE_DONE) return rows;
      if (rc != SQLITE_ROW) Fail(rc);
      // Room for a course's modules at once, instead of a new list at every
      // doubling.
      if (++rows == 1) values.reserve(columns.size() * 16);
      for (std::size_t i = 0; i < columns.size(); ++i) values.push_back(ColumnValue(statement, static_cast<int>(i)));
    }
  }

  bool InsertRow(std::string_view table, std::span<const std::string_view> columns,
                 std::span<const Parameter> values) override {
    const StatementShape shape{StatementShape::Kind::kInsert, table, columns, {}};
    BeginBatch();
    sqlite3_stmt* statement = Statement(shape);
    StepGuard guard(statement);
    MakeRoomForConversions(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) Bind(statement, i, values[i]);
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) {
      ++rows_in_batch_;
      return true;
    }
    if (rc == SQLITE_CONSTRAINT_PRIMARYKEY || rc == SQLITE_CONSTRAINT_UNIQUE) return false;
    Fail(rc);
  }

  std::uint64_t LockedBatch() const override { return in_transaction_ ? batches_begun_ : 0; }

  std::size_t MaxTextLength() const override {
    return static_cast<std::size_t>(sqlite3_limit(db_.get(), SQLITE_LIMIT_LENGTH, -1));
  }

  bool EndOfBlock() override {
    if (!in_transaction_) return true;
    if (settings_.dry_run) return false;
    if (std::chrono::steady_clock::now() - batch_started_ < settings_.batch_duration) return false;
    // A commit that finds readers still in the way is tried again at the
    // next block; the batch stays intact meanwhile.
    return Commit(/*final=*/false);
  }

  void EndOfRun() override {
    if (!in_transaction_) return;
    if (settings_.dry_run) {
      Rollback();
      return;
    }
    Commit(/*final=*/true);
  }

 private:
  void BeginBatch() {
    if (in_transaction_) return;
    // Taking the lock back at once after a commit would leave a program
    // that waits for it no chance to get in before its busy timeout.
    const auto since_commit = std::chrono::steady_clock::now() - last_commit_;
    if (since_commit < kTurnForOthers) std::this_thread::sleep_for(kTurnForOthers - since_commit);
    // IMMEDIATE takes the write lock at once (waiting up to the busy timeout),
    // so a batch never fails halfway for want of the lock.
    const int rc = sqlite3_exec(db_.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Fail(rc);
    in_transaction_ = true;
    ++batches_begun_;
    rows_in_batch_ = 0;
    batch_started_ = std::chrono::steady_clock::now();
  }

  bool Commit(bool final) {
    const int rc = sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
      in_transaction_ = false;
      last_commit_ = std::chrono::steady_clock::now();
      return true;
    }
    const std::string reason = sqlite3_errmsg(db_.get());
    const bool still_open = !sqlite3_get_autocommit(db_.get());
    if (still_open && !final && (rc & 0xFF) == SQLITE_BUSY) return false;
    if (still_open) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    in_transaction_ = false;
    if (rows_in_batch_ > 0) report_loss_(reason);
    return true;
  }

  void Rollback() {
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    in_transaction_ = false;
  }

  // A column of the current row as text. An integer is written here as
  // SQLite would write it, without SQLite converting the value in place.
  static ColumnText ColumnValue(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
      case SQLITE_NULL:
        return std::nullopt;
      case SQLITE_INTEGER: {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(statement, column)).ptr;
        return std::string(digits, end);
      }
      default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        if (text == nullptr) return std::nullopt;  // an empty BLOB, or no memory for the text
        return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
      }
    }
  }

  // The prepared statement of `shape`; its text is built only for a shape
  // that was not used lately.
  sqlite3_stmt* Statement(const StatementShape& shape) {
    if (sqlite3_stmt* recent = recent_.Find(shape)) return recent;
    sql_.clear();
    if (shape.kind == StatementShape::Kind::kSelect) {
      AppendSelectText(shape, sql_);
    } else {
      AppendInsertText(shape, sql_);
    }
    sqlite3_stmt* statement = Prepare(sql_);
    recent_.Remember(shape, statement);
    return statement;
  }

  static void AppendSelectText(const StatementShape& shape, std::string& sql) {
    sql.append("SELECT ");
    if (shape.columns.empty()) sql.append("1");
    for (std::size_t i = 0; i < shape.columns.size(); ++i) {
      if (i > 0) sql.append(",");
      sql.append(shape.columns[i]);
    }
    sql.append(" FROM ");
    sql.append(shape.table);
    for (std::size_t i = 0; i < shape.selection.size(); ++i) {
      sql.append(i == 0 ? " WHERE " : " AND ");
      sql.append(shape.selection[i].column);
      sql.append("=?");
    }
  }

  static void AppendInsertText(const StatementShape& shape, std::string& sql) {
    sql.append("INSERT INTO ");
    sql.append(shape.table);
    if (shape.columns.empty()) {
      sql.append(" DEFAULT VALUES");
      return;
    }
    sql.append(" (");
    for (std::size_t i = 0; i < shape.columns.size(); ++i) {
      if (i > 0) sql.append(",");
      sql.append(shape.columns[i]);
    }
    sql.append(") VALUES (");
    for (std::size_t i = 0; i < shape.columns.size(); ++i) sql.append(i == 0 ? "?" : ",?");
    sql.append(")");
  }


  // SQLite's own busy handler backs off to one try in 100 ms and so keeps
  // missing the short turns that another load leaves between its batches.
  // This one tries every kLockPoll until the busy timeout has passed.
  static int WaitForLock(void* self, int tries) {
    auto& connection = *static_cast<SqliteConnection*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (tries == 0) connection.waiting_since_ = now;
    if (now - connection.waiting_since_ >= connection.settings_.busy_timeout) return 0;
    std::this_thread::sleep_for(kLockPoll);
    return 1;
  }

  sqlite3_stmt* Prepare(std::string_view sql) {
    auto found = statements_.find(sql);
    if (found != statements_.end()) return found->second.get();
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    StatementHandle statement(raw);
    if (rc != SQLITE_OK) Fail(rc);
    return statements_.emplace(sql, std::move(statement)).first->second.get();
  }

  // Before the first parameter is bound: growing the storage later would
  // move the converted texts that earlier parameters point to.
  void MakeRoomForConversions(std::size_t parameters) {
    if (converted_.size() < parameters) converted_.resize(parameters);
  }

  // Binds parameter `index` (0-based). A converted text lives in
  // converted_[index] until the statement is reset.
  void Bind(sqlite3_stmt* statement, std::size_t index, const Parameter& value) {
    int rc;
    if (const auto* text = std::get_if<std::string_view>(&value)) {
      const std::string_view stored = AsStoredText(*text, converted_[index]);
      rc = sqlite3_bind_text64(statement, static_cast<int>(index + 1), stored.data(), stored.size(),
                               SQLITE_STATIC, SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_int64(statement, static_cast<int>(index + 1), std::get<std::int64_t>(value));
    }
    if (rc != SQLITE_OK) Fail(rc);
  }

  // The one place where an SQLite result code becomes a DatabaseError.
  [[noreturn]] void Fail(int rc) {
    std::string description = sqlite3_errmsg(db_.get());
    if ((rc & 0xFF) == SQLITE_NOTADB && IsJetDatabase(path_)) {
      description = path_ + " is a Microsoft Access (Jet) database; this format is not supported. "
                    "Use an SQLite course database (see quorvane-createdb).";
    }
    if (in_transaction_ && sqlite3_get_autocommit(db_.get())) {
      // The engine rolled the batch back on its own (disk full, I/O error).
      in_transaction_ = false;
      if (rows_in_batch_ > 0) report_loss_(description);
    }
    const auto kind = (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED ? DatabaseError::Kind::kBusy
                                                                                : DatabaseError::Kind::kGeneral;
    throw DatabaseError(description, rc, kind);
  }

  std::string path_;
  DatabaseHandle db_;
  EngineSettings settings_;
  std::function<void(const std::string&)> report_loss_;
  // Prepared statements by their text, found by a string_view without a copy.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, StatementHandle, TextHash, std::equal_to<>> statements_;
  RecentStatements<sqlite3_stmt> recent_;
  std::string sql_;  // scratch for statement texts
  std::vector<std::string> converted_;
  bool in_transaction_ = false;
  std::uint64_t batches_begun_ = 0;
  std::size_t rows_in_batch_ = 0;
  std::chrono::steady_clock::time_point batch_started_;
  std::chrono::steady_clock::time_point last_commit_;
  std::chrono::steady_clock::time_point waiting_since_;
};

}  // namespace

std::unique_ptr<Connection> OpenSqliteConnection(const std::string& path, const EngineSettings& settings,
                                                 std::function<void(const std::string&)> report_loss) {
  if (path.find('\0') != std::string::npos) {
    throw DatabaseError("Cannot open course database " + path + ": the name holds a NUL character",
                        SQLITE_CANTOPEN);
  }
  // SQLite counts every allocation for its memory statistics, under a lock
  // that the whole process shares; nothing here reads them. The setting is
  // taken only before SQLite's first use in the process and is refused after.
  [[maybe_unused]] static const bool memory_statistics_off =
      sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(PlainFileName(path).c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  DatabaseHandle db(raw);  // owned before the result is checked: a failed open is closed too
  if (rc != SQLITE_OK) {
    const std::string reason = db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc);
    throw DatabaseError("Cannot open course database " + path + ": " + reason, rc);
  }
  sqlite3_extended_result_codes(db.get(), 1);
  return std::make_unique<SqliteConnection>(path, std::move(db), settings, std::move(report_loss));
}

}  // namespace quorvane
