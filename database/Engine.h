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

class BulkStore;
class FullTransactions;
class KeyGuards;

// What a transaction of the engine spans in a load, which decides how the
// session commits (CommitPolicy).
enum class TransactionScope {
  // A batch of blocks, the transaction holding the whole database locked
  // for writing (SQLite): what it saw stays true until it commits.
  kBatchLockingDatabase,
  // A batch of blocks, with row locks.
  kBatch,
  // Every block on its own: a server that many loads share.
  kBlock,
};

// A value handed to the engine as a bound parameter; it never becomes part
// of a statement's text.
using Parameter = std::variant<std::string_view, std::int64_t>;

// One column of a row as text; nullopt for NULL.
using ColumnText = std::optional<std::string>;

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

  virtual TransactionScope Scope() const = 0;
  bool LocksDatabase() const { return Scope() == TransactionScope::kBatchLockingDatabase; }
  // Longest text value the database accepts.
  virtual std::size_t MaxTextLength() const = 0;

  // What only some engines offer, each null where the engine has none.
  // Looking up and storing the rows of many blocks at once, where the engine
  // gains by it.
  virtual BulkStore* Bulk() { return nullptr; }
  // A transaction whose changes stay in memory until its commit, which is
  // then due before its batch's time is up.
  virtual FullTransactions* Full() { return nullptr; }
  // Telling the tables that no unique key guards.
  virtual KeyGuards* Guards() { return nullptr; }
};

// The way of an engine whose open transaction holds its changes in memory
// until it commits (SQLite, its cache kept from spilling).
class FullTransactions {
 public:
  virtual ~FullTransactions() = default;
  // Whether the open transaction holds as much as it should before its
  // commit: the batch then ends at the next block end, however young; where
  // the transaction locks the database, the next one begins at once, within
  // the time that other programs wait for the lock anyway.
  virtual bool TransactionFull() const = 0;
  // The commit just made was for the engine's memory, not the batch's end:
  // an engine that leaves other programs a turn between batches begins the
  // next transaction at once.
  virtual void CommittedForMemory() = 0;
};

// The way of an engine that can tell the tables to which loads running at
// the same time could each add a row with the same key.
class KeyGuards {
 public:
  virtual ~KeyGuards() = default;
  // The tables of `keys` that no unique key covers by their key columns;
  // empty where the engine cannot tell.
  virtual std::vector<std::string_view> UnguardedKeys(std::span<const TableKey> keys) = 0;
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
