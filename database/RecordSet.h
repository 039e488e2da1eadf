#pragma once

#include <array>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/CourseTables.h"
#include "database/DatabaseSessions.h"
#include "database/Engine.h"
#include "database/RowObserver.h"

namespace quorvane {

// One equality condition of a selection. Column names are the record sets'
// bracketed names, such as "[CourseID]".
struct Condition {
  std::string_view column;
  Parameter value;
};

// Visits a record set's bound columns in binding order.
class FieldExchange {
 public:
  virtual ~FieldExchange() = default;
  virtual void Text(std::string_view column, std::string& member) = 0;
  virtual void Short(std::string_view column, std::int16_t& member) = 0;
};

// An updatable set of the rows of one table that meet a selection. The set
// takes its connection from the engine at its first open and keeps it until
// it is released; operations throw DatabaseError.
class RecordSet {
 public:
  RecordSet(DatabaseSessions& databases, CourseTable table);
  // Release: closes the set if it is open.
  virtual ~RecordSet() { Close(); }
  RecordSet(const RecordSet&) = delete;
  RecordSet& operator=(const RecordSet&) = delete;

  // The database that the set's rows are in: a file name or a URI.
  void SetDatabase(const std::string& database) {
    if (database == database_) return;
    Close();
    database_ = database;
    session_ = nullptr;
  }

  // Opens the set of rows meeting every condition and reads the bound
  // columns of every row; the members hold the first. A failed open leaves
  // the set closed.
  void Open(std::initializer_list<Condition> selection);
  // The same, needing only the bound columns named in `columns`: the members
  // of the others may be left empty. With no columns the set tells only
  // whether rows are there, which an index alone can answer. Errors are those
  // of a full open: the first open of a table on a connection reads every
  // bound column.
  void Open(std::initializer_list<Condition> selection, std::initializer_list<std::string_view> columns);
  // True exactly when no row meets the selection.
  bool IsEmpty() const { return row_count_ == 0; }
  // Walks the rows of the selection: the members hold the current row.
  bool IsEOF() const { return current_ >= row_count_; }
  void MoveNext();
  // Starts a new row with every column empty.
  void AddNew();
  // Stores the new row: every assigned value except an empty text. A unique
  // key that refuses it throws DatabaseError of kind kUniqueViolation.
  void Update();
  // Ends the selection; the set keeps its connection.
  void Close();

  // Longest text value the database accepts (the set must be open).
  std::size_t MaxTextLength() const;

  // Binds every column of the table, in the table's order.
  virtual void DoFieldExchange(FieldExchange& exchange) = 0;

 private:
  void StartOpen();
  void Select(std::initializer_list<Condition> selection);
  void ReadAllColumns();
  void LoadCurrentRow();

  static constexpr std::size_t kMaxBound = 16;
  // Up to kMaxBound items, inside the set: a set lives for one block, and
  // lists of its own on the heap would cost allocations at every open.
  template <typename T>
  class BoundList {
   public:
    void clear() { size_ = 0; }
    BoundList() {}
    void push_back(const T& item) {
      if (size_ == kMaxBound) throw std::length_error("a record set binds too many columns");
      new (&items_[size_++]) T(item);
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + size_; }
    const T& operator[](std::size_t i) const { return items_[i]; }
    operator std::span<const T>() const { return {items_, size_}; }

   private:
    // Left unset until pushed: the items are trivially copied and
    // destroyed, and a set has no business paying to clear them all.
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    union {
      T items_[kMaxBound];
    };
    std::size_t size_ = 0;
  };

  DatabaseSessions& databases_;
  const course_tables::Table& table_;
  std::string database_;
  Session* session_ = nullptr;
  BoundList<std::string_view> bound_;  // bound column names, in binding order
  BoundList<std::string_view> read_;   // those the open reads, in binding order
  BoundList<std::string_view> selected_;  // the selection's columns, in binding order
  BoundList<Parameter> selection_values_;
  std::uint32_t reads_ = 0;              // bit i: the open reads bound column i
  // The set binds its table's columns in the table's order, so a bit mask
  // of bound columns names a statement's columns (CourseTableKey).
  bool binds_table_columns_ = false;
  std::vector<ColumnText> values_;       // every selected row, row after row
  BoundList<std::string_view> assigned_columns_;  // scratch of store row
  BoundList<Parameter> assigned_values_;
  std::size_t row_count_ = 0;
  std::size_t current_ = 0;
  bool open_ = false;
  bool adding_ = false;
};

}  // namespace quorvane
