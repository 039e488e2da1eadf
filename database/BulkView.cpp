/*
 * Answers selects by a table's first key column from memory, and collects added rows until they
 * are stored in bulk. Values are asked first, their lookups go to the database, and the answers
 * fill one map per table; from then on selects read that map and inserts extend it. An entry
 * without rows means that the value has none, while a missing entry leaves the select to the
 * database. Asked values therefore need their answers before the first select, or their rows would
 * seem absent.
 */
#include "database/BulkView.h"

#include <algorithm>

#include "common/TextEncoding.h"
#include "database/CourseTables.h"

namespace quorvane {
namespace {

// A value as the database stores and answers it.
std::string Stored(const Parameter& value) {
  // Key columns are held as text whatever their type, so the number 7 is looked up as the text 7.
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  std::string storage;
  const std::string_view stored = AsStoredText(std::get<std::string_view>(value), storage);
  return std::string(stored);
}

const course_tables::Table* TableNamed(std::string_view name) {
  for (const course_tables::Table& table : course_tables::kTables) {
    if (table.name == name) return &table;
  }
  return nullptr;
}

// A select that the view can answer: of a course table's key columns, by
// the first of them. `read` gets, for each column read, its place among
// the key columns.
const course_tables::Table* KeySelect(const Statement& statement, std::vector<std::size_t>& read) {
  // Held rows lie in the order they were answered or inserted, so a select that wants an order is
  // left to the database.
  if (statement.kind != Statement::Kind::kSelect || !statement.order.empty() || statement.selection.size() != 1) {
    return nullptr;
  }
  const course_tables::Table* table = TableNamed(statement.table);
  if (table == nullptr || statement.selection[0] != table->key[0]) return nullptr;
  read.clear();
  for (const std::string_view column : statement.columns) {
    const auto at = std::find(table->key.begin(), table->key.end(), column);
    if (at == table->key.end()) return nullptr;
    read.push_back(static_cast<std::size_t>(at - table->key.begin()));
  }
  return table;
}

}  // namespace

void BulkView::Ask(CourseTable table, std::string_view value) {
  TableKeys& keys = Of(table);
  std::string stored = Stored(value);
  // The empty entry made here counts as "no rows" until Answer fills it. A value already asked or
  // learnt is not asked again.
  if (keys.rows.try_emplace(stored).second) keys.asked.push_back(std::move(stored));
}

std::vector<KeyLookup> BulkView::Lookups() const {
  std::vector<KeyLookup> lookups;
  for (const course_tables::Table& table : course_tables::kTables) {
    const TableKeys& keys = Of(table.table);
    if (!keys.asked.empty()) lookups.push_back({table.table, keys.asked});
  }
  return lookups;
}

// Appends to the entries, so answering the same lookups twice would hold their rows twice. With
// two key columns, row 1 with found_by 0 adds keys 2 and 3 to the entry of its lookup's first
// value.
void BulkView::Answer(std::span<const KeyLookup> lookups, std::span<const KeyRows> found) {
  for (std::size_t i = 0; i < lookups.size() && i < found.size(); ++i) {
    TableKeys& keys = Of(lookups[i].table);
    const std::size_t width = course_tables::Of(lookups[i].table).key.size();
    const KeyRows& rows = found[i];
    for (std::size_t row = 0; row < rows.found_by.size(); ++row) {
      KeyRowsOf& of = keys.rows[lookups[i].values.at(rows.found_by[row])];
      of.insert(of.end(), rows.keys.begin() + static_cast<std::ptrdiff_t>(row * width),
                rows.keys.begin() + static_cast<std::ptrdiff_t>((row + 1) * width));
    }
  }
}

std::optional<std::size_t> BulkView::Select(const Statement& statement, std::span<const Parameter> selection,
                                             std::vector<ColumnText>& rows) const {
  std::vector<std::size_t> read;
  const course_tables::Table* table = KeySelect(statement, read);
  if (table == nullptr || selection.size() != 1) return std::nullopt;
  const TableKeys& keys = Of(table->table);
  const auto held = keys.rows.find(Stored(selection[0]));
  if (held == keys.rows.end()) return std::nullopt;
  const std::size_t width = table->key.size();
  // With two key columns, four held texts are two rows, and reading only the second column gives
  // texts 1 and 3.
  const std::size_t count = held->second.size() / width;
  rows.clear();
  for (std::size_t row = 0; row < count; ++row) {
    for (const std::size_t column : read) rows.push_back(held->second[row * width + column]);
  }
  return count;
}

void BulkView::Learn(const Statement& statement, std::span<const Parameter> selection,
                      std::span<const ColumnText> rows, std::size_t count) {
  std::vector<std::size_t> read;
  const course_tables::Table* table = KeySelect(statement, read);
  if (table == nullptr || selection.size() != 1) return;
  const std::size_t width = table->key.size();
  // The first key column may be left out of the select, since the selected value itself fills it
  // in below.
  for (std::size_t column = 1; column < width; ++column) {
    if (std::find(read.begin(), read.end(), column) == read.end()) return;  // not every key is told
  }
  const std::string value = Stored(selection[0]);
  KeyRowsOf learnt(count * width);
  for (std::size_t row = 0; row < count; ++row) {
    learnt[row * width] = value;
    for (std::size_t i = 0; i < read.size(); ++i) learnt[row * width + read[i]] = rows[row * read.size() + i];
  }
  // Replaces the entry instead of extending it: the view's own rows were stored before this select
  // ran, so the answer already includes them.
  Of(table->table).rows.insert_or_assign(value, std::move(learnt));
}

void BulkView::Insert(const Statement& statement, std::span<const Parameter> values) {
  const course_tables::Table* table = TableNamed(statement.table);
  if (table == nullptr) return;
  const std::uint64_t key = statement.key != 0 ? statement.key : StatementKey(statement);
  auto [group, added] = group_of_.try_emplace(key, groups_.size());
  if (added) groups_.emplace_back(table->table, statement.columns);
  RowGroup& rows = groups_[group->second];
  const std::size_t before = rows.Bytes();
  rows.Add(values);
  held_bytes_ += rows.Bytes() - before;
  // A row whose key columns are all written is found by them from now on;
  // one without (an empty text is not written) never is.
  KeyRowsOf row;
  for (const std::string_view column : table->key) {
    const auto at = std::find(statement.columns.begin(), statement.columns.end(), column);
    if (at == statement.columns.end()) return;
    row.emplace_back(Stored(values[static_cast<std::size_t>(at - statement.columns.begin())]));
  }
  TableKeys& keys = Of(table->table);
  // No entry is made for a value neither asked nor learnt: holding this row alone, it would hide
  // the rows the database has for that value.
  if (const auto held = keys.rows.find(*row.front()); held != keys.rows.end()) {
    held->second.insert(held->second.end(), row.begin(), row.end());
  }
}

std::vector<RowGroup> BulkView::TakeRows() {
  // Only the groups leave; the key entries stay, so later selects still see these rows. The
  // indices in group_of_ must go with the groups they point to.
  std::vector<RowGroup> groups = std::move(groups_);
  groups_.clear();
  group_of_.clear();
  held_bytes_ = 0;
  // Stable, so groups of one table keep the order in which they were begun.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const RowGroup& a, const RowGroup& b) { return a.Table() < b.Table(); });
  return groups;
}

void BulkView::Clear() {
  for (TableKeys& keys : tables_) {
    keys.asked.clear();
    keys.rows.clear();
  }
  groups_.clear();
  group_of_.clear();
  held_bytes_ = 0;
}

}  // namespace quorvane
