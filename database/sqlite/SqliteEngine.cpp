#include "database/sqlite/SqliteEngine.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <unordered_map>

#include "database/CourseTables.h"
#include "database/DatabaseError.h"
#include "database/WaitText.h"
#include "database/sqlite/SqliteReaders.h"
#include "database/sqlite/SqliteSelection.h"
#include "database/sqlite/SqliteWriter.h"
#include "common/TextEncoding.h"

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

// How often a connection that waits for the lock tries again; a load's
// transaction, at first less often (WriterPoll).
constexpr std::chrono::milliseconds kLockPoll{1};
constexpr std::chrono::milliseconds kWriterPollAtFirst{16};
constexpr std::chrono::seconds kWriterPollHalvedEvery{2};
// How often a commit that waits for other programs' readers looks again.
constexpr std::chrono::milliseconds kReaderPoll{5};
// How long a commit may hold the lock that shuts new readers out while it
// waits for a reader that came in after it looked: well under the usual
// five-second busy timeout, so that a reader shut out meanwhile still gets
// in.
constexpr std::chrono::milliseconds kShutOutAtMost{2000};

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

// SQLite reads names that start with "file:" or ":" as URIs or in-memory
// databases; a course database is always a plain file.
std::string PlainFileName(const std::string& path) {
  if (path.starts_with(':') || path.starts_with("file:")) return "./" + path;
  return path;  // also a Windows path with a drive, which "./" would spoil
}

constexpr SqlDialect kSqlite{'[', ']', false};

class SqliteEngine final : public Engine, private FullTransactions {
 public:
  // `path`: the database that a load writes; empty for one read only or
  // private to the run.
  SqliteEngine(DatabaseHandle db, std::chrono::milliseconds busy_timeout, SqliteAccess access,
               std::string path = {}, SqliteWaits waits = {},
               std::chrono::milliseconds turn_for_others = {}, Clock& clock = SteadyClock(),
               SqliteErrorTexts texts = SqliteErrorTexts::kSqlitesAlone)
      : db_(std::move(db)),
        clock_(clock),
        busy_timeout_(busy_timeout),
        access_(access),
        path_(std::move(path)),
        readers_(PlainFileName(path_)),
        writer_(PlainFileName(path_)),
        waits_(std::move(waits)),
        reader_wait_left_(waits_.reader_at_most),
        turn_for_others_(turn_for_others),
        names_database_(texts == SqliteErrorTexts::kNamingTheDatabase && !path_.empty()) {
    sqlite3_busy_handler(db_.get(), &SqliteEngine::WaitForLock, this);
    cache_bytes_ = CacheBytes();
  }

  // Texts are stored byte for byte from now on, also those that are not UTF-8.
  void KeepTextsAsGiven() { texts_as_given_ = true; }

  ~SqliteEngine() override {
    statements_.clear();
    scan_statements_.clear();
    Rollback();
  }

  std::unique_ptr<RowCursor> Scan(const Statement& shape, std::span<const Parameter> selection) override;

  std::size_t Select(const Statement& shape, std::span<const Parameter> selection,
                     std::vector<ColumnText>& rows) override {
    sqlite3_stmt* statement = Prepared(shape);
    StepGuard guard(statement);
    BindAll(statement, selection);
    rows.clear();
    std::size_t count = 0;
    for (;;) {
      const int rc = sqlite3_step(statement);
      if (rc == SQLITE_DONE) return count;
      if (rc != SQLITE_ROW) Fail(rc);
      // Room for a course's modules at once, instead of a new list at every
      // doubling.
      if (++count == 1) rows.reserve(shape.columns.size() * 16);
      for (std::size_t i = 0; i < shape.columns.size(); ++i) rows.push_back(ColumnValue(statement, static_cast<int>(i)));
    }
  }

  void Insert(const Statement& shape, std::span<const Parameter> values) override {
    sqlite3_stmt* statement = Prepared(shape);
    StepGuard guard(statement);
    BindAll(statement, values);
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE) Fail(rc);
  }

  void Begin() override {
    if (lock_given_up_) throw DatabaseError(LockKeptText(), SQLITE_BUSY, DatabaseError::Kind::kKeptLocked);
    GiveOthersTheirTurn();
    // IMMEDIATE takes the write lock at once (waiting for it as
    // WaitForWriter says), so a batch never fails halfway for want of the
    // lock. A reader takes only a read lock, at its first read, and so never
    // holds up a load until that load commits.
    const bool writes = access_ == SqliteAccess::kReadWrite;
    beginning_ = writes;
    lock_wait_end_ = LockWaitEnd::kNone;
    const int rc = sqlite3_exec(db_.get(), writes ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
    beginning_ = false;
    if (rc != SQLITE_OK) {
      switch (lock_wait_end_) {
        case LockWaitEnd::kNone:
          break;
        case LockWaitEnd::kKept:
          lock_given_up_ = true;
          throw DatabaseError(LockKeptText(), rc, DatabaseError::Kind::kKeptLocked);
        case LockWaitEnd::kStopped:
          throw DatabaseError(Named("the load was stopped while another program held it locked for writing"), rc,
                              DatabaseError::Kind::kBusy);
      }
      Fail(rc);
    }
    in_transaction_ = true;
    checked_tables_.clear();
    pages_at_begin_ = PageCount();
  }

  CommitOutcome Commit(bool /*durable*/) override {
    take_back_at_once_ = false;
    CommitOutcome outcome = CommitWhenReadersAllow();
    last_commit_ = clock_.Now();
    return outcome;
  }

  void CommittedForMemory() override { take_back_at_once_ = true; }

  void Rollback() noexcept override {
    if (!sqlite3_get_autocommit(db_.get())) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    in_transaction_ = false;
  }

  TransactionScope Scope() const override { return TransactionScope::kBatchLockingDatabase; }
  FullTransactions* Full() override { return this; }

  // The pages a batch changed stay in the page cache until its commit (see
  // OpenSqliteEngine), which gives pages read up for them. Once changed
  // pages take three quarters of it, the batch ends: past that, the pages
  // that every lookup reads (the trees' upper levels) would be dropped and
  // read again at once, over and over, as nothing else may leave. A load
  // changes mostly the pages it adds, which the file's growth counts; a
  // cache that holds a quarter more than its size is full in any case. Its
  // lock is taken back at once (see Engine), so the commit costs no turn for
  // others, and memory stays that of the cache.
  bool TransactionFull() const override {
    if ((PageCount() - pages_at_begin_) * page_size_ >= cache_bytes_ / 4 * 3) return true;
    int used = 0;
    int highest = 0;
    if (sqlite3_db_status(db_.get(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0) != SQLITE_OK) return false;
    return static_cast<std::int64_t>(used) > cache_bytes_ + cache_bytes_ / 4;
  }

  std::size_t MaxTextLength() const override {
    return static_cast<std::size_t>(sqlite3_limit(db_.get(), SQLITE_LIMIT_LENGTH, -1));
  }

 private:
  friend class SqliteCursor;

  // Taking the lock back at once after a commit would leave a program that
  // waits for it no chance to get in before its busy timeout.
  void GiveOthersTheirTurn() {
    const bool at_once = take_back_at_once_;
    take_back_at_once_ = false;
    if (at_once || !last_commit_) return;
    const auto since_commit = clock_.Now() - *last_commit_;
    if (since_commit < turn_for_others_) clock_.SleepFor(turn_for_others_ - since_commit);
  }

  CommitOutcome CommitWhenReadersAllow() {
    // The commit shuts new readers out while it waits for those in, so it
    // waits for them first holding only the lock that keeps writers out.
    // With a write-ahead log readers never hold up a commit, and every
    // connection keeps a read lock on the file, so there is nothing to wait for.
    if (!WriteAheadLog() && !ReadersGone()) {
      Rollback();
      if (waits_.stop.stop_requested()) {
        return {CommitOutcome::Kind::kRolledBack,
                "the run was stopped while another program's read transaction on it had not ended"};
      }
      return {CommitOutcome::Kind::kRolledBack, "another program's read transaction on it did not end within " +
                                                    WaitText(waits_.reader_at_most)};
    }
    committing_ = true;
    const auto started = clock_.Now();
    const int rc = sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr);
    committing_ = false;
    if (rc == SQLITE_OK) {
      in_transaction_ = false;
      return {};
    }
    // A reader it could not see cost the commit its wait: the run's is the
    // shorter by it.
    if ((rc & 0xFF) == SQLITE_BUSY) {
      reader_wait_left_ -= std::min<Clock::Duration>(clock_.Now() - started,
                                                                         reader_wait_left_);
    }
    CommitOutcome outcome{CommitOutcome::Kind::kRolledBack, sqlite3_errmsg(db_.get())};
    Rollback();
    return outcome;
  }

  // A column of the current row as text, into `value`, which keeps its
  // memory. An integer is written here as SQLite would write it, without
  // SQLite converting the value in place.
  static void ReadColumn(sqlite3_stmt* statement, int column, ColumnText& value) {
    switch (sqlite3_column_type(statement, column)) {
      case SQLITE_NULL:
        value.reset();
        return;
      case SQLITE_INTEGER: {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(statement, column)).ptr;
        if (!value) value.emplace();
        value->assign(digits, end);
        return;
      }
      default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        if (text == nullptr) {  // an empty BLOB, or no memory for the text
          value.reset();
          return;
        }
        if (!value) value.emplace();
        value->assign(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
      }
    }
  }

  static ColumnText ColumnValue(sqlite3_stmt* statement, int column) {
    ColumnText value;
    ReadColumn(statement, column, value);
    return value;
  }

  // A statement of its own for a scan: the one kept for its key when no other
  // scan has it, else a new one.
  StatementHandle ScanStatement(const Statement& shape, std::uint64_t key) {
    if (auto kept = scan_statements_.extract(key)) return std::move(kept.mapped());
    return NewStatement(shape);
  }

  void ScanEnded(std::uint64_t id, StatementHandle statement) noexcept {
    sqlite3_reset(statement.get());
    sqlite3_clear_bindings(statement.get());
    try {
      scan_statements_.try_emplace(id, std::move(statement));
    } catch (const std::bad_alloc&) {
      // Not kept: the next scan prepares it again.
    }
  }

  // SQLite's own busy handler backs off to one try in 100 ms and so keeps
  // missing the short turns that another load leaves between its batches.
  // This one tries every kLockPoll: a load's transaction for as long as
  // WaitForWriter allows, anything else until the busy timeout has passed.
  // A commit holds the lock that shuts new readers out while it waits: a
  // reader that came in after ReadersGone looked is waited for as long as
  // the rest of the run's wait allows, and at most kShutOutAtMost, where
  // the reader cannot be seen without a lock, as long as the wait allows.
  static int WaitForLock(void* self, int tries) {
    auto& engine = *static_cast<SqliteEngine*>(self);
    const auto now = engine.clock_.Now();
    if (tries == 0) {
      engine.waiting_since_ = now;
      engine.FlushTexts();
      engine.lock_seen_ = engine.LockNow();
      engine.lock_kept_since_ = now;
    }
    if (engine.beginning_) {
      if (!engine.WaitForWriter(now)) return 0;
      engine.clock_.SleepFor(WriterPoll(now - engine.waiting_since_));
      return 1;
    }
    auto bound = Clock::Duration(engine.busy_timeout_);
    if (engine.committing_) {
      bound = engine.reader_wait_left_;
      if (engine.readers_.CanTell()) bound = std::min(bound, Clock::Duration(kShutOutAtMost));
    }
    if (now - engine.waiting_since_ >= bound) return 0;
    engine.clock_.SleepFor(kLockPoll);
    return 1;
  }

  // Loads that wait for the lock while another holds it all try again as
  // it is let go, and the first to try gets it. The longer a load has
  // waited, the more often it tries, so that the lock goes to the loads
  // about in the order in which they began to wait: every two seconds
  // waited (about one batch of another load) halve the time between tries,
  // from kWriterPollAtFirst down to kLockPoll.
  static Clock::Duration WriterPoll(Clock::Duration waited) {
    const auto halvings = std::min<Clock::Duration::rep>(waited / kWriterPollHalvedEvery, 4);
    return std::max<Clock::Duration>(kWriterPollAtFirst / (1 << halvings), kLockPoll);
  }

  // What a wait for the write lock can see of it: who holds it, and what
  // the database's last commit was. A change of either is progress.
  struct LockSeen {
    long holder = 0;            // 0 where it cannot tell (SqliteWriter)
    unsigned data_version = 0;  // changes with every commit of others
    bool operator==(const LockSeen&) const = default;
  };

  LockSeen LockNow() const {
    LockSeen seen{writer_.Holder(), 0};
    // Refreshed by SQLite each time the wait tries for the lock and reads
    // the database; it reads a field of the connection, and so may be asked
    // within the busy handler.
    sqlite3_file_control(db_.get(), "main", SQLITE_FCNTL_DATA_VERSION, &seen.data_version);
    return seen;
  }

  // Whether a transaction's wait for the write lock goes on. Loads that
  // share the database take turns, and with several of them a load may
  // wait through many batches of the others before it gets the lock: so
  // the wait is bounded not by time but by progress. It goes on while the
  // lock passes from program to program or the database changes; only the
  // time that one program keeps the lock counts.
  bool WaitForWriter(Clock::TimePoint now) {
    if (waits_.stop.stop_requested()) {
      lock_wait_end_ = LockWaitEnd::kStopped;
      return false;
    }
    if (const LockSeen seen = LockNow(); seen != lock_seen_) {
      lock_seen_ = seen;
      lock_kept_since_ = now;
    }
    const auto kept = now - lock_kept_since_;
    if (kept >= waits_.lock_at_most) {
      lock_wait_end_ = LockWaitEnd::kKept;
      return false;
    }
    if (!lock_noticed_ && kept >= waits_.lock_notice_after) {
      lock_noticed_ = !waits_.notice ||
                      waits_.notice("Another program's write transaction on the course database " + path_ +
                                    " has not ended; the load waits for it to end, for at most " +
                                    WaitText(waits_.lock_at_most) + ".");
    }
    return true;
  }

  // The reason that the run's transactions fail once the wait gave up;
  // the load names the database and says what to do (StoreStage).
  std::string LockKeptText() const {
    return "another program has held the lock for " + WaitText(waits_.lock_at_most);
  }

  // An SQLite text as the load shows it: naming the database it came from.
  std::string Named(const std::string& text) const {
    return names_database_ ? "Course database " + path_ + ": " + text : text;
  }

  void FlushTexts() {
    if (waits_.flush_texts) waits_.flush_texts();
  }

  // The pages of the database file, as this transaction sees it.
  std::int64_t PageCount() const {
    if (!page_count_) {
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v3(db_.get(), "PRAGMA page_count", -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) !=
          SQLITE_OK) {
        return 0;
      }
      page_count_.reset(raw);
    }
    const StepGuard guard(page_count_.get());
    return sqlite3_step(page_count_.get()) == SQLITE_ROW ? sqlite3_column_int64(page_count_.get(), 0) : 0;
  }

  // The page cache's size in bytes, as the database sets it: a negative
  // cache_size counts kibibytes, a positive one pages.
  std::int64_t CacheBytes() {
    sqlite3_stmt* raw = nullptr;
    std::int64_t size = -2000;
    if (sqlite3_prepare_v2(db_.get(), "PRAGMA cache_size", -1, &raw, nullptr) == SQLITE_OK) {
      StatementHandle statement(raw);
      if (sqlite3_step(statement.get()) == SQLITE_ROW) size = sqlite3_column_int64(statement.get(), 0);
    }
    if (sqlite3_prepare_v2(db_.get(), "PRAGMA page_size", -1, &raw, nullptr) == SQLITE_OK) {
      StatementHandle statement(raw);
      if (sqlite3_step(statement.get()) == SQLITE_ROW) page_size_ = sqlite3_column_int64(statement.get(), 0);
    }
    if (size < 0) return -size * 1024;
    return size * page_size_;
  }

  bool WriteAheadLog() {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), "PRAGMA journal_mode", -1, &raw, nullptr) != SQLITE_OK) return false;
    StatementHandle statement(raw);
    if (sqlite3_step(statement.get()) != SQLITE_ROW) return false;
    const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
    return mode != nullptr && std::string_view(mode) == "wal";
  }

  // Waits until no other program reads the database, or the run's wait is
  // used up (false). Says once what it waits for.
  bool ReadersGone() {
    if (!readers_.OtherReaderThere()) return true;
    const auto start = clock_.Now();
    for (;;) {
      clock_.SleepFor(kReaderPoll);
      const auto waited = clock_.Now() - start;
      const bool gone = !readers_.OtherReaderThere();
      if (!gone && waits_.stop.stop_requested()) return false;
      if (gone || waited >= reader_wait_left_) {
        reader_wait_left_ = gone ? reader_wait_left_ - waited : Clock::Duration::zero();
        return gone;
      }
      if (!reader_noticed_ && waited >= waits_.reader_notice_after) {
        reader_noticed_ = !waits_.notice ||
                          waits_.notice("Another program's read transaction on the course database " + path_ +
                                        " has not ended; the load waits for it to end, for at most " +
                                        WaitText(waits_.reader_at_most) +
                                        ", and other programs can read the database meanwhile.");
      }
    }
  }

  // The statement prepared once per connection, found by its key.
  sqlite3_stmt* Prepared(const Statement& shape) {
    const std::uint64_t key = StatementKey(shape);
    if (const auto found = statements_.find(key); found != statements_.end()) return found->second.get();
    return statements_.emplace(key, NewStatement(shape)).first->second.get();
  }

  // Bit i: the i-th column of the selection of `shape` has no affinity.
  std::uint64_t UntypedSelection(const Statement& shape) {
    std::uint64_t untyped = 0;
    if (shape.selection.empty()) return untyped;
    const std::string table(shape.table);
    auto known = untyped_columns_.find(table);
    if (known == untyped_columns_.end()) known = untyped_columns_.emplace(table, ColumnsWithoutType(table)).first;
    for (std::size_t i = 0; i < shape.selection.size() && i < 64; ++i) {
      const std::string_view bare = course_tables::Bare(shape.selection[i]);
      const bool found = std::ranges::any_of(known->second, [&](const std::string& name) {
        return std::ranges::equal(name, bare, [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
      });
      if (found) untyped |= std::uint64_t{1} << i;
    }
    return untyped;
  }

  static char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

  // The columns of `table` that have no affinity; none where it cannot
  // tell, and the statement's own preparation then says what is wrong.
  std::vector<std::string> ColumnsWithoutType(std::string_view table) {
    std::vector<std::string> columns;
    const std::string sql = "PRAGMA table_info(" + QuotedName(table, kSqlite) + ")";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) return columns;
    StatementHandle statement(raw);
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 1));
      const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 2));
      if (name != nullptr && HasNoAffinity(type != nullptr ? type : "")) columns.emplace_back(name);
    }
    return columns;
  }

  // SQLite reads past some damage without a word: a page whose count of
  // cells was cut short gives only the cells still counted, and a scan
  // ends early as if the rest were not there. So a read-only engine checks
  // a table, once in a transaction, before it first scans the whole of it;
  // that reads the table once more, and costs a fraction of the scans.
  void CheckTable(std::string_view table) {
    if (access_ != SqliteAccess::kReadOnly || !checked_tables_.emplace(table).second) return;
    const std::string sql = "PRAGMA quick_check(" + QuotedName(table, kSqlite) + ")";
    sqlite3_stmt* raw = nullptr;
    if (const int rc = sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr); rc != SQLITE_OK) Fail(rc);
    StatementHandle statement(raw);
    if (const int rc = sqlite3_step(statement.get()); rc != SQLITE_ROW) Fail(rc);
    const auto* found = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
    std::string_view first = found != nullptr ? found : "";
    if (first == "ok") return;
    // The first finding, without the line that names the schema.
    if (first.starts_with("*** ") && first.find('\n') != std::string_view::npos) first.remove_prefix(first.find('\n') + 1);
    throw DatabaseError(std::string(sqlite3_errstr(SQLITE_CORRUPT)) + " (PRAGMA quick_check: " + std::string(first) +
                            "); restore the file from a backup, or recover its rows with sqlite3's .recover",
                        SQLITE_CORRUPT);
  }

  // `shape` prepared to be kept and run many times.
  StatementHandle NewStatement(const Statement& shape) {
    if (StatementKey(shape) != ContentKey(shape)) {
      throw DatabaseError("A statement's key does not fit the statement.", SQLITE_MISUSE);
    }
    const std::string sql = SqliteSelectText(shape, UntypedSelection(shape));
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    StatementHandle statement(raw);
    if (rc != SQLITE_OK) Fail(rc);
    return statement;
  }

  // Binds every parameter. A converted text lives in converted_[i] until
  // the statement is reset; the storage is sized before the first one is
  // bound, so that growing it never moves a text already bound. With
  // SQLITE_TRANSIENT SQLite keeps copies instead, for a statement that
  // outlives the call.
  void BindAll(sqlite3_stmt* statement, std::span<const Parameter> values,
               sqlite3_destructor_type lifetime = SQLITE_STATIC) {
    if (converted_.size() < values.size()) converted_.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      int rc;
      if (const auto* text = std::get_if<std::string_view>(&values[i])) {
        const std::string_view stored = texts_as_given_ ? *text : AsStoredText(*text, converted_[i]);
        rc = sqlite3_bind_text64(statement, static_cast<int>(i + 1), stored.data(), stored.size(), lifetime,
                                 SQLITE_UTF8);
      } else {
        rc = sqlite3_bind_int64(statement, static_cast<int>(i + 1), std::get<std::int64_t>(values[i]));
      }
      if (rc != SQLITE_OK) Fail(rc);
    }
  }

  // The one place where an SQLite result code becomes a DatabaseError.
  [[noreturn]] void Fail(int rc) {
    const std::string description = sqlite3_errmsg(db_.get());
    auto kind = DatabaseError::Kind::kGeneral;
    if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) kind = DatabaseError::Kind::kBusy;
    if (rc == SQLITE_CONSTRAINT_PRIMARYKEY || rc == SQLITE_CONSTRAINT_UNIQUE) kind = DatabaseError::Kind::kUniqueViolation;
    if ((rc & 0xFF) == SQLITE_READONLY) kind = DatabaseError::Kind::kReadOnly;
    if ((rc & 0xFF) == SQLITE_NOTADB) kind = DatabaseError::Kind::kCannotOpen;
    // SQLite has no code of its own for it.
    if (rc == SQLITE_ERROR && std::string_view(sqlite3_errmsg(db_.get())).starts_with("no such table")) {
      kind = DatabaseError::Kind::kTableMissing;
    }
    if (in_transaction_ && sqlite3_get_autocommit(db_.get())) {
      // The engine rolled the batch back on its own (disk full, I/O error).
      in_transaction_ = false;
      kind = DatabaseError::Kind::kTransactionLost;
    }
    DatabaseError error(description, rc, kind);
    // A failure of every block is explained by the load, which names the
    // database (StoreStage); any other text names it here.
    if (!error.FailsEveryBlock()) error = DatabaseError(Named(description), rc, kind);
    throw error;
  }

  DatabaseHandle db_;
  Clock& clock_;
  std::chrono::milliseconds busy_timeout_;
  SqliteAccess access_;
  bool texts_as_given_ = false;
  std::unordered_map<std::uint64_t, StatementHandle> statements_;
  // The tables checked in this transaction (CheckTable).
  std::set<std::string, std::less<>> checked_tables_;
  // By table: its columns without affinity, found at its first selection.
  std::unordered_map<std::string, std::vector<std::string>> untyped_columns_;
  // Statements of scans that have ended, kept for the next scan of their id.
  std::unordered_map<std::uint64_t, StatementHandle> scan_statements_;
  std::vector<std::string> converted_;
  std::int64_t cache_bytes_ = 0;
  std::int64_t page_size_ = 4096;
  std::int64_t pages_at_begin_ = 0;  // of the open transaction
  mutable StatementHandle page_count_;
  std::string path_;
  SqliteReaders readers_;
  SqliteWriter writer_;
  SqliteWaits waits_;
  Clock::Duration reader_wait_left_;
  bool reader_noticed_ = false;
  bool in_transaction_ = false;
  bool committing_ = false;
  Clock::TimePoint waiting_since_;
  // The wait for the write lock at a transaction's begin (WaitForWriter).
  bool beginning_ = false;
  enum class LockWaitEnd { kNone, kKept, kStopped } lock_wait_end_ = LockWaitEnd::kNone;
  LockSeen lock_seen_;
  Clock::TimePoint lock_kept_since_;
  bool lock_noticed_ = false;
  // Another program kept the lock past the wait: the rest of the run fails.
  bool lock_given_up_ = false;
  std::chrono::milliseconds turn_for_others_;
  std::optional<Clock::TimePoint> last_commit_;
  bool take_back_at_once_ = false;  // the last commit was for memory
  bool names_database_;
};

// A scan's statement, stepped as rows are asked for. It is the cursor's
// while the scan runs and goes back to the engine, reset, after.
class SqliteCursor final : public RowCursor {
 public:
  SqliteCursor(SqliteEngine& engine, std::uint64_t id, StatementHandle statement, std::size_t columns)
      : engine_(engine), id_(id), statement_(std::move(statement)), columns_(columns) {}
  ~SqliteCursor() override { engine_.ScanEnded(id_, std::move(statement_)); }
  SqliteCursor(const SqliteCursor&) = delete;
  SqliteCursor& operator=(const SqliteCursor&) = delete;

  bool Next(std::vector<ColumnText>& row) override {
    if (done_) return false;
    const int rc = sqlite3_step(statement_.get());
    if (rc == SQLITE_DONE) {
      done_ = true;
      return false;
    }
    if (rc != SQLITE_ROW) engine_.Fail(rc);
    row.resize(columns_);
    for (std::size_t i = 0; i < columns_; ++i) SqliteEngine::ReadColumn(statement_.get(), static_cast<int>(i), row[i]);
    return true;
  }

 private:
  SqliteEngine& engine_;
  std::uint64_t id_;
  StatementHandle statement_;
  std::size_t columns_;
  bool done_ = false;
};

std::unique_ptr<RowCursor> SqliteEngine::Scan(const Statement& shape, std::span<const Parameter> selection) {
  // Outside a transaction each scan would read a state of its own.
  if (sqlite3_get_autocommit(db_.get())) throw DatabaseError("A scan needs an open transaction.", SQLITE_MISUSE);
  const std::uint64_t key = StatementKey(shape);
  StatementHandle statement = ScanStatement(shape, key);
  if (shape.selection.empty()) CheckTable(shape.table);
  BindAll(statement.get(), selection, SQLITE_TRANSIENT);
  return std::make_unique<SqliteCursor>(*this, key, std::move(statement), shape.columns.size());
}

}  // namespace

std::unique_ptr<Engine> OpenSqliteEngine(const std::string& path, std::chrono::milliseconds busy_timeout,
                                         SqliteAccess access, SqliteWaits waits,
                                         std::chrono::milliseconds turn_for_others, Clock& clock,
                                         SqliteErrorTexts texts) {
  if (path.find('\0') != std::string::npos) {
    throw DatabaseError("Cannot open course database " + path + ": the name holds a NUL character",
                        SQLITE_CANTOPEN);
  }
  // SQLite takes an empty file for a new database and writes one into it;
  // a course database always has its tables, so the file is left alone.
  std::error_code error;
  if (std::filesystem::is_regular_file(PlainFileName(path), error) &&
      std::filesystem::file_size(PlainFileName(path), error) == 0) {
    throw DatabaseError("Cannot open course database " + path + ": the file is empty, not a course database",
                        SQLITE_NOTADB);
  }
  // SQLite counts every allocation for its memory statistics, under a lock
  // that the whole process shares; nothing here reads them. The setting is
  // taken only before SQLite's first use in the process and is refused after.
  [[maybe_unused]] static const bool memory_statistics_off =
      sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  sqlite3* raw = nullptr;
  const int mode = access == SqliteAccess::kReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  const int rc = sqlite3_open_v2(PlainFileName(path).c_str(), &raw, mode | SQLITE_OPEN_NOMUTEX, nullptr);
  DatabaseHandle db(raw);  // owned before the result is checked: a failed open is closed too
  if (rc != SQLITE_OK) {
    const std::string reason = db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc);
    throw DatabaseError("Cannot open course database " + path + ": " + reason, rc);
  }
  sqlite3_extended_result_codes(db.get(), 1);
  if (access == SqliteAccess::kReadWrite) {
    // A batch that outgrew the page cache would take the lock that shuts
    // readers out in its middle, to write pages early, and keep it to its
    // end; instead its pages stay in memory and the batch ends once they
    // outgrow the cache (TransactionFull).
    sqlite3_exec(db.get(), "PRAGMA cache_spill = OFF", nullptr, nullptr, nullptr);
    // Each early end costs a commit and its syncs, so the cache is made big
    // enough that a batch of the usual second seldom fills it; memory stays
    // bounded by it, whatever the size of the file.
    sqlite3_exec(db.get(), "PRAGMA cache_size = -8192", nullptr, nullptr, nullptr);
    return std::make_unique<SqliteEngine>(std::move(db), busy_timeout, access, path, std::move(waits),
                                          turn_for_others, clock, texts);
  }
  return std::make_unique<SqliteEngine>(std::move(db), busy_timeout, access);
}

std::unique_ptr<Engine> OpenScratchSqliteEngine(std::string_view schema, ScratchStore store, ScratchTexts texts) {
  // An empty name is a private database in a temporary file that SQLite
  // removes when it closes it; it stays in memory while its cache holds it.
  const char* name = store == ScratchStore::kMemory ? ":memory:" : "";
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(name, &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  DatabaseHandle db(raw);
  if (rc != SQLITE_OK) {
    throw DatabaseError(std::string("Cannot open a scratch course database: ") + sqlite3_errstr(rc), rc);
  }
  sqlite3_extended_result_codes(db.get(), 1);
  const std::string text(schema);
  if (const int made = sqlite3_exec(db.get(), text.c_str(), nullptr, nullptr, nullptr); made != SQLITE_OK) {
    throw DatabaseError(std::string("Cannot make a scratch course database: ") + sqlite3_errmsg(db.get()), made);
  }
  auto engine = std::make_unique<SqliteEngine>(std::move(db), std::chrono::milliseconds(0), SqliteAccess::kReadWrite);
  if (texts == ScratchTexts::kAsGiven) engine->KeepTextsAsGiven();
  return engine;
}

}  // namespace quorvane
