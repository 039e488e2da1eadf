/*
 * Turns a Statement into the number it is known by and into the SQL text of a given dialect. A key
 * comes from the statement itself, from bits that stand for course table columns, or from a
 * process-wide map of descriptions, tried in that order. Text building is separate from the keys
 * and shares no state between calls; it passes table and column names through the same quoting and
 * writes a placeholder for each value.
 */
#include "database/Statement.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "database/CourseTables.h"

namespace quorvane {
namespace {

// `index` counts from 0 and the numbered form from 1, so index 0 gives $1.
void AppendParameter(std::string& sql, std::size_t index, const SqlDialect& dialect) {
  if (dialect.numbered_parameters) {
    sql.append("$").append(std::to_string(index + 1));
  } else {
    sql.append("?");
  }
}

void AppendNames(std::string& sql, std::span<const std::string_view> names, const SqlDialect& dialect) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) sql.append(",");
    sql.append(QuotedName(names[i], dialect));
  }
}

// Every part with its length before it, so that no two statements read alike.
void AppendPart(std::string& description, std::string_view part) {
  // "[Course]" becomes "8:[Course]", so a colon or digit inside a name cannot be taken for the
  // start of the next part.
  description.append(std::to_string(part.size())).append(":").append(part);
}

void AppendParts(std::string& description, char tag, std::span<const std::string_view> parts) {
  description.push_back(tag);
  description.append(std::to_string(parts.size()));
  for (const std::string_view part : parts) AppendPart(description, part);
}

// Keys of course table statements have the top bit set; numbered ones
// count up from 1 and never reach it.
constexpr std::uint64_t kCourseTableKey = std::uint64_t{1} << 63;

// Bit i for the table's column i of each name, or nullopt when a name is not
// one of the table's columns or the names are not in the table's order.
std::optional<std::uint32_t> ColumnBits(const course_tables::Table& table, std::span<const std::string_view> names) {
  std::uint32_t bits = 0;
  // `next` only moves forward. With table columns A, B, C, the names A, C give binary 101, while
  // C, A or a repeated A run off the end and give nullopt. No names give 0, which is a valid
  // result.
  std::size_t next = 0;
  for (const std::string_view name : names) {
    while (next < table.columns.size() && table.columns[next].name != name) ++next;
    if (next == table.columns.size()) return std::nullopt;
    bits |= std::uint32_t{1} << next++;
  }
  return bits;
}

std::optional<std::uint64_t> CourseTableKeyOf(const Statement& statement) {
  // The bit layout has no room for an order, so an ordered statement must go by its description.
  if (!statement.order.empty()) return std::nullopt;
  for (const course_tables::Table& table : course_tables::kTables) {
    if (table.name != statement.table) continue;
    const auto columns = ColumnBits(table, statement.columns);
    const auto selection = ColumnBits(table, statement.selection);
    if (!columns || !selection) return std::nullopt;
    return CourseTableKey(statement.kind, table.table, *columns, *selection);
  }
  return std::nullopt;
}

}  // namespace

std::uint64_t CourseTableKey(Statement::Kind kind, CourseTable table, std::uint32_t columns,
                             std::uint32_t selection) {
  static_assert(std::size(course_tables::kTables) <= 4);
  static_assert(std::ranges::all_of(course_tables::kTables, [](const auto& t) { return t.columns.size() <= 30; }));
  // From the top: bit 63 marks a course table, bit 62 an insert, bits 60-61 the table, bits 30-59
  // the selection, bits 0-29 the columns. A select with table value 1, selection 1 and columns 5
  // gives 2^63 + 2^60 + 2^30 + 5. Nothing is masked, so a bit above 29 in `columns` would run into
  // the selection; the assertions above keep the tables within these widths.
  return kCourseTableKey | (kind == Statement::Kind::kInsert ? std::uint64_t{1} << 62 : 0) |
         std::uint64_t{static_cast<std::uint32_t>(table)} << 60 | std::uint64_t{selection} << 30 | columns;
}

std::uint64_t StatementKey(const Statement& statement) {
  // Zero can mean "no key" because course table keys have the top bit set and numbered ones start
  // at 1.
  if (statement.key != 0) return statement.key;
  return ContentKey(statement);
}

std::uint64_t ContentKey(const Statement& statement) {
  if (const auto key = CourseTableKeyOf(statement)) return *key;
  // The description the key stands for, built where it can keep its memory.
  thread_local std::string description;
  description.clear();
  description.push_back(statement.kind == Statement::Kind::kSelect ? 'S' : 'I');
  AppendPart(description, statement.table);
  AppendParts(description, 'C', statement.columns);
  AppendParts(description, 'W', statement.selection);
  description.push_back('O');
  for (const SortKey& key : statement.order) {
    // The same column sorted as text and as a number yields different SQL, so the two need
    // different descriptions.
    description.push_back(key.text ? 't' : 'n');
    AppendPart(description, key.column);
  }
  static std::mutex mutex;
  static std::unordered_map<std::string, std::uint64_t> keys;
  // Held over both the search and the insertion, so two threads with the same new description get
  // one number. Entries must never be erased: the next number is the map's size plus one, and a
  // smaller map would hand out a used number again.
  const std::lock_guard lock(mutex);
  if (const auto found = keys.find(description); found != keys.end()) return found->second;
  return keys.emplace(description, keys.size() + 1).first->second;
}

std::string QuotedName(std::string_view name, const SqlDialect& dialect) {
  // Brackets go only as a pair. With the default quotes, "[a]b]" is cut to "a]b" and comes out as
  // "[a]]b]".
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  std::string quoted(1, dialect.open_quote);
  for (const char c : name) {
    if (c == dialect.close_quote) quoted.push_back(c);
    quoted.push_back(c);
  }
  quoted.push_back(dialect.close_quote);
  return quoted;
}

std::string StatementText(const Statement& statement, const SqlDialect& dialect) {
  std::string sql;
  if (statement.kind == Statement::Kind::kSelect) {
    sql.append("SELECT ");
    // With no columns, the select still returns one row for each match.
    if (statement.columns.empty()) sql.append("1");
    AppendNames(sql, statement.columns, dialect);
    sql.append(" FROM ").append(QuotedName(statement.table, dialect));
    for (std::size_t i = 0; i < statement.selection.size(); ++i) {
      sql.append(i == 0 ? " WHERE " : " AND ").append(QuotedName(statement.selection[i], dialect)).append("=");
      // Placeholders follow the order of `selection`, so values must be bound in that order.
      AppendParameter(sql, i, dialect);
    }
    for (std::size_t i = 0; i < statement.order.size(); ++i) {
      const SortKey& key = statement.order[i];
      sql.append(i == 0 ? " ORDER BY " : ",").append(QuotedName(key.column, dialect));
      if (key.text) sql.append(dialect.byte_order);
      sql.append(dialect.nulls_first);
    }
    return sql;
  }
  sql.append("INSERT INTO ").append(QuotedName(statement.table, dialect));
  // An empty column list has its own SQL form; the parentheses below would hold nothing.
  if (statement.columns.empty()) return sql.append(" DEFAULT VALUES");
  sql.append(" (");
  AppendNames(sql, statement.columns, dialect);
  sql.append(") VALUES (");
  for (std::size_t i = 0; i < statement.columns.size(); ++i) {
    if (i > 0) sql.append(",");
    AppendParameter(sql, i, dialect);
  }
  return sql.append(")");
}

}  // namespace quorvane
