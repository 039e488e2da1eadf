#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/Engine.h"
#include "database/CourseTables.h"

namespace quorvane {

// The rows of a course table whose first key column holds one of `values`,
// with their key columns: what a batch's writers will look up there.
struct KeyLookup {
  CourseTable table;
  std::vector<std::string> values;
};

// What a lookup found: for each row, the index of the value it was found
// by, and its key columns in the table's key order, row after row.
struct KeyRows {
  std::vector<std::size_t> found_by;
  std::vector<ColumnText> keys;
};

// Rows to add to one table with one set of columns, in the order they were
// added: the values of each row side by side. A row's texts are as the
// writers gave them; the engine stores them as it stores any text.
class RowGroup {
 public:
  RowGroup(CourseTable table, std::span<const std::string_view> columns)
      : table_(table), columns_(columns.begin(), columns.end()) {}

  CourseTable Table() const { return table_; }
  std::span<const std::string_view> Columns() const { return columns_; }
  std::size_t Rows() const { return rows_; }
  // The values of row `row`, one per column.
  void Values(std::size_t row, std::vector<Parameter>& values) const;
  void Add(std::span<const Parameter> values);
  std::size_t Bytes() const { return texts_.size() + values_.size() * sizeof(Value); }

 private:
  // A text's place in texts_, or a number: a row holds no more than ints,
  // and the texts of a group stay below 4 GB (a batch holds at most a few
  // megabytes beyond its last block).
  struct Value {
    std::uint32_t begin;  // UINT32_MAX: `end` is a number
    std::uint32_t end;
  };
  CourseTable table_;
  std::vector<std::string_view> columns_;  // the tables' own names, which live as long as the program
  std::vector<Value> values_;
  std::string texts_;
  std::size_t rows_ = 0;
};

// A row that the database refused, where it said which: its table and the
// value of its table's first key column, as the writers gave it.
struct RefusedRow {
  CourseTable table;
  std::string key;
};

// The way of an engine that gains by storing the rows of many blocks at
// once (Engine::Bulk): it answers a batch's lookups together, and stores
// its rows together, inside the open transaction.
class BulkStore {
 public:
  virtual ~BulkStore() = default;
  // Whether the tables let rows go in bulk now (their keys are of a kind
  // that the engine looks up so); asked between transactions.
  virtual bool TakesBulk() = 0;
  // What each of `lookups` finds, into `found`, one per lookup, in one
  // round trip. Throws DatabaseError.
  virtual void FindKeys(std::span<const KeyLookup> lookups, std::vector<KeyRows>& found) = 0;
  // Adds every row of `groups`, which the engine may keep. Throws
  // DatabaseError when the database refuses one; the transaction is then
  // the caller's to roll back.
  virtual void StoreRows(std::vector<RowGroup> groups) = 0;
  // After StoreRows threw: the row that the database refused, where it
  // said which, so that the refused block is found without trying the
  // batch in halves. Nothing once taken.
  virtual std::optional<RefusedRow> TakeRefusedRow() = 0;
};

}  // namespace quorvane
