#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "database/CourseTables.h"

namespace quorvane {

// A column that a select's rows are ordered by, ascending, NULL first.
// Texts go in the order of their bytes, whatever collation the database
// would use, so that every engine gives the same order.
struct SortKey {
  std::string_view column;  // bracketed
  bool text = true;         // false for a number, which has no collation
};

// One of the fixed statements that record sets and scans run: a selection
// of some columns of a table by equality conditions, in an order, or an
// insert of some columns. It is known by what it is: engines keep what
// they prepared for it under StatementKey.
struct Statement {
  enum class Kind : std::uint8_t { kSelect, kInsert };

  Kind kind = Kind::kSelect;
  std::string_view table;                      // bracketed: "[Course]"
  std::span<const std::string_view> columns;   // selected or inserted, bracketed
  std::span<const std::string_view> selection; // equality conditions of a select
  std::span<const SortKey> order = {};         // a select's order; none: any order
  // StatementKey(*this) where its maker knows it already (CourseTableKey),
  // so that running the statement costs no work on its names; 0 otherwise.
  std::uint64_t key = 0;
};

// A number for the statement's content (kind, table, columns, selection,
// order), the same for equal statements however they were made and
// different for any two that differ, for the whole run of the program.
// Unordered statements on a course table's own columns, each list in the
// table's order, have a key made of which columns they name: no text is
// looked at twice. Any other is numbered under a lock, by its description.
std::uint64_t StatementKey(const Statement& statement);
// StatementKey of the statement's content, whatever key it was handed.
// Engines compare the two where they prepare a statement for a key they
// have not seen, so that no statement is ever run for another's key.
std::uint64_t ContentKey(const Statement& statement);

// StatementKey of an unordered statement on course table `table` whose
// columns and selection are the table's columns of the set bits of
// `columns` and `selection` (bit i: the table's column i), in the table's
// order.
std::uint64_t CourseTableKey(Statement::Kind kind, CourseTable table, std::uint32_t columns,
                             std::uint32_t selection);

// How an engine's SQL writes names, parameters and orders.
struct SqlDialect {
  char open_quote = '[';
  char close_quote = ']';
  bool numbered_parameters = false;  // $1, $2 ... instead of ?
  // After a text sort key: the collation that compares bytes.
  std::string_view byte_order = " COLLATE BINARY";
  // After every sort key, where NULL does not come first by itself.
  std::string_view nulls_first = "";
};

// The statement's text in `dialect`. Bracketed names lose their brackets and
// are quoted as the dialect quotes names; values are always parameters.
std::string StatementText(const Statement& statement, const SqlDialect& dialect);

// A bracketed name quoted as `dialect` quotes names, with a quote inside
// the name doubled.
std::string QuotedName(std::string_view bracketed, const SqlDialect& dialect);

}  // namespace quorvane
