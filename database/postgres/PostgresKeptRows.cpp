/*
 * Keeps the rows of recent transactions in memory and works out which of them a server lacks. Rows
 * gather in the open group, move to the kept ones on commit, and grow older by one stage at each
 * durable commit. To store them again, a caller takes them all, asks the server for the keys that
 * KeyLookupsOf names, and gives the answers to MissingRows. Keys are compared as text, in the form
 * the server returns them.
 */
#include "database/postgres/PostgresKeptRows.h"

#include <algorithm>
#include <set>
#include <utility>

#include "common/TextEncoding.h"

#include "database/CourseTables.h"

namespace quorvane {
namespace {

const course_tables::Table* TableNamed(std::string_view name) {
  for (const course_tables::Table& table : course_tables::kTables) {
    if (table.name == name) return &table;
  }
  return nullptr;
}


// The places of the table's key columns among the group's columns; empty
// where one is missing.
std::vector<std::size_t> KeyPlaces(const RowGroup& rows) {
  std::vector<std::size_t> places;
  const auto columns = rows.Columns();
  for (const std::string_view key : course_tables::Of(rows.Table()).key) {
    const auto at = std::find(columns.begin(), columns.end(), key);
    if (at == columns.end()) return {};
    places.push_back(static_cast<std::size_t>(at - columns.begin()));
  }
  return places;
}

// A value as the server gives it back.
std::string Stored(const Parameter& value) {
  // Numbers become decimal text because the keys found on the server arrive as text too.
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  std::string storage;
  return std::string(AsStoredText(std::get<std::string_view>(value), storage));
}

// A whole key as one text, each part with its length before it.
void AppendPart(std::string& key, std::string_view part) { key.append(std::to_string(part.size())).append(":").append(part); }

}  // namespace

// Asks by the first key column only, so the answer may hold more rows than were kept; MissingRows
// then compares whole keys.
std::vector<KeyLookup> KeyLookupsOf(std::span<const RowGroup> groups) {
  std::vector<KeyLookup> lookups;
  // One set per table, indexed by the CourseTable value, so several groups of one table share it
  // and no value is asked for twice.
  std::vector<std::set<std::string>> asked(course_tables::kTables.size());
  std::vector<Parameter> row;
  for (const RowGroup& group : groups) {
    const std::vector<std::size_t> places = KeyPlaces(group);
    if (places.empty()) continue;
    auto lookup = std::find_if(lookups.begin(), lookups.end(), [&](const KeyLookup& l) { return l.table == group.Table(); });
    if (lookup == lookups.end()) lookup = lookups.insert(lookups.end(), KeyLookup{group.Table(), {}});
    auto& seen = asked[static_cast<std::size_t>(group.Table())];
    for (std::size_t r = 0; r < group.Rows(); ++r) {
      group.Values(r, row);
      std::string value = Stored(row[places[0]]);
      if (seen.insert(value).second) lookup->values.push_back(std::move(value));
    }
  }
  return lookups;
}

std::vector<RowGroup> MissingRows(std::span<const RowGroup> groups, std::span<const KeyLookup> lookups,
                                  std::span<const KeyRows> found) {
  // The keys there, table by table.
  std::vector<std::set<std::string>> there(course_tables::kTables.size());
  // Lookups and answers pair up by index. A lookup without an answer adds no keys, so its rows
  // count as missing.
  for (std::size_t i = 0; i < lookups.size() && i < found.size(); ++i) {
    const std::size_t width = course_tables::Of(lookups[i].table).key.size();
    for (std::size_t row = 0; row < found[i].found_by.size(); ++row) {
      std::string key;
      // `keys` is flat, row after row: with a key of 2 columns, row 3's second part is at 3 * 2 +
      // 1 = 7. The length prefixes keep ("ab", "c") as "2:ab1:c" apart from ("a", "bc") as
      // "1:a2:bc".
      for (std::size_t c = 0; c < width; ++c) AppendPart(key, found[i].keys[row * width + c].value_or(""));
      there[static_cast<std::size_t>(lookups[i].table)].insert(std::move(key));
    }
  }
  std::vector<RowGroup> missing;
  std::vector<Parameter> row;
  for (const RowGroup& group : groups) {
    const std::vector<std::size_t> places = KeyPlaces(group);
    if (places.empty()) continue;
    RowGroup* into = nullptr;
    for (std::size_t r = 0; r < group.Rows(); ++r) {
      group.Values(r, row);
      std::string key;
      for (const std::size_t place : places) AppendPart(key, Stored(row[place]));
      // The insertion both tests and records the key, so a later row with the same key is skipped
      // as well.
      if (!there[static_cast<std::size_t>(group.Table())].insert(std::move(key)).second) continue;
      // Created at the first missing row, so no group comes out empty. The pointer holds because
      // nothing else is appended to `missing` until this group is done.
      if (into == nullptr) into = &missing.emplace_back(group.Table(), group.Columns());
      into->Add(row);
    }
  }
  return missing;
}

RowGroup& PostgresKeptRows::GroupOf(std::vector<RowGroup>& groups, CourseTable table,
                                    std::span<const std::string_view> columns) {
  for (RowGroup& group : groups) {
    // The order of the columns counts too, since a group's values are stored by position.
    if (group.Table() == table && std::ranges::equal(group.Columns(), columns)) return group;
  }
  return groups.emplace_back(table, columns);
}

void PostgresKeptRows::Stored(RowGroup rows) {
  // The key check has to come before the move, which empties `rows`.
  open_incomplete_ = open_incomplete_ || KeyPlaces(rows).empty();
  open_.push_back(std::move(rows));
}

void PostgresKeptRows::Stored(const Statement& statement, std::span<const Parameter> values) {
  const course_tables::Table* table = TableNamed(statement.table);
  if (table == nullptr) return;
  RowGroup& group = GroupOf(open_, table->table, statement.columns);
  group.Add(values);
  open_incomplete_ = open_incomplete_ || KeyPlaces(group).empty();
}

void PostgresKeptRows::Committed(bool durable) {
  // The shift comes before the open rows are added, so a durable commit's own rows stay in the
  // newer half. With commits A (durable), B and C (durable), C leaves A and B in `earlier_` and C
  // in `kept_`; the next durable commit drops A and B.
  if (durable) {
    earlier_ = std::move(kept_);
    kept_.clear();
    incomplete_ = false;
    bytes_ = 0;
    for (const RowGroup& group : earlier_) bytes_ += group.Bytes();
  }
  for (RowGroup& group : open_) {
    bytes_ += group.Bytes();
    kept_.push_back(std::move(group));
  }
  open_.clear();
  incomplete_ = incomplete_ || std::exchange(open_incomplete_, false);
}

std::vector<RowGroup> PostgresKeptRows::Take() {
  std::vector<RowGroup> all = std::move(earlier_);
  for (RowGroup& group : kept_) all.push_back(std::move(group));
  Forget();
  // The sort is stable, so within a table the rows stay oldest first.
  std::stable_sort(all.begin(), all.end(), [](const RowGroup& a, const RowGroup& b) { return a.Table() < b.Table(); });
  return all;
}

bool PostgresKeptRows::OnRun(const std::string& run) {
  // While rows are kept, the remembered run does not change, so a different run keeps answering
  // false until Take or Forget has emptied the store.
  if (!Empty()) return run == run_;
  run_ = run;
  return true;
}

void PostgresKeptRows::Forget() {
  bytes_ = 0;
  earlier_.clear();
  kept_.clear();
  open_.clear();
  incomplete_ = false;
  open_incomplete_ = false;
}

}  // namespace quorvane
