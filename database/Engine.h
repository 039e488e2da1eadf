#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "database/DatabaseError.h"
#include "database/Statement.h"

namespace quorvane {

// A value handed to the engine as a bound parameter; it never becomes part
// of a statement's text.
using Parameter = std::variant<std::string_view, std::int64_t>;

// One column of a row as text; nullopt for NULL.
using ColumnText = std::optional<std::string>;

// An [OriginalCourse] row as its writer receives it: the blank state
// columns hold one "0" per state.
struct OriginalCourseRow {
  std::string_view original_course_id;
  std::string_view name;
  std::int32_t topic_states = 0;
  std::int32_t action_states = 0;
};

// A course block as the course writers receive it, for an engine that
// stores whole blocks its own way.
struct CourseBlockRows {
  std::string_view course_id;
  std::string_view name;
  std::string_view parent_course_id;
  std::string_view assistant;
  std::string_view audio_mode;
  std::string_view feedback_level;
  std::string_view pre_post_status;
  std::string_view quiz_status;
  std::string_view toolbar_display;
  std::span<const std::string> module_names;
};

// What storing a course block found, each as the writer that looks for it
// would, and whether it added any row.
struct CourseBlockOutcome {
  bool parent_found = false;  // the original course was there: the course row is there now
  bool course_found = false;  // after the course row: the course was there, so its modules are now
  bool rows_added = false;
};

// A table and the columns that name one of its rows, both bracketed.
struct TableKey {
  std::string_view table;
  std::span<const std::string_view> columns;
};

// How a commit ended. kInDoubt: the connection broke while the commit was
// on its way, so its work may or may not be stored.
struct CommitOutcome {
  enum class Kind { kCommitted, kRolledBack, kInDoubt } kind = Kind::kCommitted;
  std::string reason;  // the engine's text, when not committed
};

// The rows of a scan, read one at a time as they are asked for.
class RowCursor {
 public:
  virtual ~RowCursor() = default;
  // The next row's columns into `row`, which keeps its memory from row to
  // row; false after the last row. Throws DatabaseError.
  virtual bool Next(std::vector<ColumnText>& row) = 0;
};

// What became of a queued block: what StoreOriginalCourse or StoreCourseBlock
// would have answered for it, or the error that the call would have thrown.
struct QueuedAnswer {
  std::optional<DatabaseError> error;
  bool stored = false;          // without an error, false: the writers go row by row
  bool original_added = false;  // an original course: whether its row was added
  CourseBlockOutcome course;    // a course block
};

// Answers for the first queued blocks, in queue order. kInDoubt: the connection broke
// while the commit of their rows was on its way; the answers say what they
// did if it took effect.
struct FlushOutcome {
  std::vector<QueuedAnswer> answers;
  CommitOutcome commit;
};

// One open course database: all that a new kind of database implements.
// Statements throw DatabaseError; the batching of transactions is the
// caller's (Session), the same for every engine.
class Engine {
 public:
  virtual ~Engine() = default;

  // The rows that meet the statement's selection, its columns each, row
  // after row into `rows`; returns the number of rows.
  virtual std::size_t Select(const Statement& statement, std::span<const Parameter> selection,
                             std::vector<ColumnText>& rows) = 0;
  // The rows that meet the statement's selection, in the statement's order,
  // read as the cursor advances, so that memory stays the same whatever the
  // number of rows. Scans need an open transaction, and all scans of one
  // transaction read the same state of the database; several may be open
  // at once. A cursor must be gone before its transaction ends.
  virtual std::unique_ptr<RowCursor> Scan(const Statement& statement, std::span<const Parameter> selection) = 0;
  // Adds a row. A unique key that refuses it throws DatabaseError of kind
  // kUniqueViolation.
  virtual void Insert(const Statement& statement, std::span<const Parameter> values) = 0;

  virtual void Begin() = 0;
  // `durable`: the commit must survive a crash of the database; one that
  // is not may be made durable later, by the next durable one.
  virtual CommitOutcome Commit(bool durable) = 0;
  virtual void Rollback() noexcept = 0;

  // Whether a transaction holds the whole database locked for writing, so
  // that what it saw stays true until it commits.
  virtual bool LocksDatabase() const = 0;
  // Whether each block should be a transaction of its own (a server that
  // many loads share), rather than a batch of blocks.
  virtual bool TransactionPerBlock() const = 0;
  // Whether the open transaction holds as much as it should before its
  // commit: the batch then ends at the next block end, however young; where
  // the transaction locks the database, the next one begins at once, within
  // the time that other programs wait for the lock anyway.
  virtual bool TransactionFull() const { return false; }
  // Longest text value the database accepts.
  virtual std::size_t MaxTextLength() const = 0;

  // The tables of `keys` to which loads running at the same time could each
  // add a row with the same key: no unique key covers the key columns, and
  // a transaction does not lock the whole database. Empty where the engine
  // cannot tell.
  virtual std::vector<std::string_view> UnguardedKeys(std::span<const TableKey> /*keys*/) { return {}; }

  // Store a whole block their own way, when no transaction is open, in one
  // transaction of their own committed as Commit(durable) would; nullopt
  // when they do not (the writers then go row by row, which meets any error
  // again). The answer is whole for the block: for an original course,
  // whether a row was added. The defaults store nothing.
  virtual std::optional<bool> StoreOriginalCourse(const OriginalCourseRow& /*row*/, bool /*durable*/) {
    return std::nullopt;
  }
  virtual std::optional<CourseBlockOutcome> StoreCourseBlock(const CourseBlockRows& /*block*/, bool /*durable*/) {
    return std::nullopt;
  }

  // Blocks queued to be stored together, for an engine that gains by it;
  // without it, every block goes the immediate way above. A block is queued
  // only when no transaction is open, and only when its immediate call would
  // take it; the engine copies what it needs. False: not queued.
  virtual bool QueueOriginalCourse(const OriginalCourseRow& /*row*/) { return false; }
  virtual bool QueueCourseBlock(const CourseBlockRows& /*block*/) { return false; }
  // Bytes of values queued since the last flush.
  virtual std::size_t QueuedBytes() const { return 0; }
  // Stores the queued blocks as their immediate calls, one after another,
  // would have (same rows, same answers), committed as Commit(durable)
  // would. Never throws: an error is the answer of the blocks it costs. The
  // answers are for the queue's first blocks: when a block's immediate call
  // would not have stored it (or would have thrown), its answer is the last,
  // and the blocks after it stay queued until the caller has dealt with it
  // and flushes again.
  virtual FlushOutcome Flush(bool /*durable*/) { return {}; }
};

// Rolls the transaction back unless it was committed; never throws.
class TransactionGuard {
 public:
  explicit TransactionGuard(Engine& engine) : engine_(&engine) { engine.Begin(); }
  ~TransactionGuard() {
    if (engine_ != nullptr) engine_->Rollback();
  }
  TransactionGuard(const TransactionGuard&) = delete;
  TransactionGuard& operator=(const TransactionGuard&) = delete;

  CommitOutcome Commit(bool durable) {
    Engine* engine = engine_;
    engine_ = nullptr;
    return engine->Commit(durable);
  }
  void Release() noexcept { engine_ = nullptr; }

 private:
  Engine* engine_;
};

}  // namespace quorvane
