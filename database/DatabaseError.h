#pragma once

#include <stdexcept>
#include <string>

namespace quorvane {

// The error that engine operations raise. Backend codes that mean the same
// thing map to one kind, in each engine's one error helper.
class DatabaseError : public std::runtime_error {
 public:
  enum class Kind {
    kGeneral,
    kUniqueViolation,  // a row with the same unique key is there already
    kBusy,             // another program holds the database locked
    // The open transaction is gone (the engine rolled it back on its own,
    // or its connection broke); the commits before it stand.
    kTransactionLost,
    // The connection broke: the open transaction is gone, and commits that
    // were not yet durable may be too.
    kConnectionLost,
    // The database serves no block at all, whatever the block: it cannot
    // be opened, lacks a course table, or refuses every write.
    kCannotOpen,
    kTableMissing,
    kReadOnly,
    // The database server stores no more: it plainly cannot (a full disk,
    // commits a synchronous standby never confirms, a session of the load
    // that it keeps and that holds its locks), and every later block meets
    // that at once.
    kGivenUp,
    // Another program has kept the whole database locked for writing past
    // the load's wait (SQLite), and every later block meets that at once.
    kKeptLocked,
  };

  DatabaseError(std::string description, int code, Kind kind = Kind::kGeneral)
      : std::runtime_error(description), description_(std::move(description)), code_(code), kind_(kind) {}

  // The engine's text for the failure; may be empty.
  const std::string& Description() const { return description_; }
  int Code() const { return code_; }
  Kind GetKind() const { return kind_; }
  // Whether the database fails every block this way, not just this one.
  bool FailsEveryBlock() const {
    return kind_ == Kind::kCannotOpen || kind_ == Kind::kTableMissing || kind_ == Kind::kReadOnly ||
           kind_ == Kind::kGivenUp || kind_ == Kind::kKeptLocked;
  }
  // The table (bracketed) of a statement that waited for another session's
  // lock in vain; empty for any other error, and where the whole database
  // is locked.
  const std::string& LockedTable() const { return locked_table_; }
  void SetLockedTable(std::string table) { locked_table_ = std::move(table); }

  // What a writer writes for this error: the description, or a generic text
  // with the code when the engine gave none.
  std::string DiagnosticText() const {
    if (!description_.empty()) return description_;
    return "Database error. Code " + std::to_string(code_);
  }

 private:
  std::string description_;
  int code_;
  Kind kind_;
  std::string locked_table_;
};

}  // namespace quorvane
