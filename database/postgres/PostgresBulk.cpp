#include <algorithm>
#include <charconv>

#include "database/CourseTables.h"
#include "database/postgres/PostgresCopyData.h"
#include "database/postgres/PostgresDialect.h"
#include "database/postgres/PostgresEngine.h"

namespace quorvane {

// A batch's lookups go in one round trip (with its BEGIN), and its rows by
// COPY, one per table and set of columns, in the same transaction: the
// server's bulk path, where a statement per row or a set-based statement
// that decides the rows would cost it more.

namespace {

using namespace postgres_types;

// The course tables' columns and their types, which decide how their rows
// go: the quoted table names, then one row per column.
constexpr const char* kColumnTypesSql =
    "SELECT t.n, a.attname::text, a.atttypid::int8 FROM pg_catalog.unnest($1::text[]) WITH ORDINALITY AS t (name, n)"
    " JOIN pg_catalog.pg_attribute a ON a.attrelid = pg_catalog.to_regclass(t.name)"
    " WHERE a.attnum > 0 AND NOT a.attisdropped";

// The cast that compares a text with a key column of `type` by that
// column's own equality, so that its index serves; empty for a type that
// keys are not looked up by in bulk.
std::string_view KeyCast(std::uint32_t type) {
  switch (type) {
    case kText: return "text";
    case kVarchar: return "varchar";
    case kBpchar: return "bpchar";
    default: return {};
  }
}

std::size_t NumberAt(const PGresult* result, int row, int column) {
  const std::string_view text = Pq().PQgetvalue(result, row, column);
  std::size_t number = 0;
  std::from_chars(text.data(), text.data() + text.size(), number);
  return number;
}

// The row `row` of `group`, as a refusal names it.
RefusedRow RefusedRowOf(const RowGroup& group, std::size_t row) {
  std::vector<Parameter> values;
  group.Values(row, values);
  RefusedRow refused{group.Table(), {}};
  const auto columns = group.Columns();
  const auto key = std::find(columns.begin(), columns.end(), course_tables::Of(group.Table()).key[0]);
  if (key != columns.end()) {
    const Parameter& value = values[static_cast<std::size_t>(key - columns.begin())];
    if (const auto* text = std::get_if<std::string_view>(&value)) {
      refused.key = std::string(*text);
    } else {
      refused.key = std::to_string(std::get<std::int64_t>(value));
    }
  }
  return refused;
}

}  // namespace

std::uint32_t PostgresEngine::ColumnType(CourseTable table, std::string_view column) const {
  const std::string name =
      std::string(course_tables::Bare(course_tables::Of(table).name)) + "." + std::string(course_tables::Bare(column));
  for (const auto& [known, type] : column_types_) {
    if (known == name) return type;
  }
  return 0;
}

bool PostgresEngine::TakesBulk() {
  if (!connection_.Usable() || transaction_ != Transaction::kNone) return false;
  if (column_types_.empty()) {
    std::vector<std::string> tables;
    for (const course_tables::Table& table : course_tables::kTables) {
      tables.push_back(QuotedName(table.name, kPostgresDialect));
    }
    const BoundValues values({}, tables);
    Pipeline pipeline = connection_.RoundTrip();
    const Pipeline::Slot answer = pipeline.Query(kColumnTypesSql, values);
    std::vector<PgResultHandle> results;
    if (!pipeline.Run(results)) {
      DropConnection();
      return false;
    }
    if (!Succeeded(results[answer])) return false;
    const PGresult* result = results[answer].get();
    for (int row = 0; row < Pq().PQntuples(result); ++row) {
      const std::size_t table = NumberAt(result, row, 0);
      if (table < 1 || table > course_tables::kTables.size()) continue;
      column_types_.emplace_back(std::string(course_tables::Bare(course_tables::kTables[table - 1].name)) + "." +
                                     Pq().PQgetvalue(result, row, 1),
                                 static_cast<std::uint32_t>(NumberAt(result, row, 2)));
    }
  }
  for (const course_tables::Table& table : course_tables::kTables) {
    if (KeyCast(ColumnType(table.table, table.key[0])).empty()) return false;
  }
  return true;
}

// Each value is looked up on its own, by a subquery that the planner keeps
// apart from the others: a join of the values with the table would let it
// scan the whole table for each batch, as it grows, before its statistics
// say how large it is. A table whose key is one column answers which values
// it holds; the module numbers come as one row each.
std::string PostgresEngine::LookupSql(CourseTable table) const {
  const course_tables::Table& of = course_tables::Of(table);
  const std::string_view cast = KeyCast(ColumnType(table, of.key[0]));
  const std::string match = "t." + QuotedName(of.key[0], kPostgresDialect) + " = q.v" +
                            (cast.empty() ? "" : "::" + std::string(cast));
  const std::string values = "pg_catalog.unnest($1::text[]) WITH ORDINALITY AS q (v, n)";
  if (of.key.size() == 1) {
    return "SELECT q.n - 1 FROM " + values + " WHERE (SELECT 1 FROM " + QuotedName(of.name, kPostgresDialect) +
           " t WHERE " + match + " LIMIT 1) IS NOT NULL";
  }
  return "SELECT q.n - 1, k.k FROM " + values + ", pg_catalog.unnest(ARRAY(SELECT t." +
         QuotedName(of.key[1], kPostgresDialect) + " FROM " + QuotedName(of.name, kPostgresDialect) + " t WHERE " +
         match + ")) AS k (k)";
}

PostgresEngine::RoundTrip PostgresEngine::LookUp(std::span<const KeyLookup> lookups, std::vector<KeyRows>& found,
                                                 bool may_run_again) {
  const bool begin = transaction_ == Transaction::kOpen;
  std::vector<std::unique_ptr<BoundValues>> values;
  std::vector<Pipeline::Slot> slots;
  Pipeline pipeline = connection_.RoundTrip();
  std::optional<Pipeline::Slot> run;
  if (begin) run = connection_.StartTransaction(pipeline, /*durable=*/false);
  for (const KeyLookup& lookup : lookups) {
    values.push_back(std::make_unique<BoundValues>(std::span<const Parameter>{}, lookup.values));
    slots.push_back(pipeline.Query(LookupSql(lookup.table), *values.back()));
  }
  std::vector<PgResultHandle> results;
  if (!pipeline.Run(results)) return RoundTrip::kBroke;
  if (!SameServerRun(results, run)) {
    // It may not find rows that the server lost, such as the original
    // course of a course.
    connection_.RollbackOpen();
    transaction_ = Transaction::kOpen;
    return RoundTrip::kNewServerRun;
  }
  if (const PgResultHandle* failed = FirstFailure(results)) {
    const DatabaseError error = connection_.NoteReadOnly(failed->get()) ? ReadOnlyRefusal() : Refusal(failed->get());
    const bool again = IsTransientPostgresError(failed->get()) && may_run_again;
    connection_.RollbackOpen();
    transaction_ = Transaction::kOpen;
    if (!again) throw error;
    return RoundTrip::kRunAgain;
  }
  transaction_ = Transaction::kOnServer;
  found.assign(lookups.size(), {});
  for (std::size_t i = 0; i < lookups.size(); ++i) {
    const PGresult* result = results[slots[i]].get();
    const int width = Pq().PQnfields(result) - 1;
    KeyRows& rows = found[i];
    for (int row = 0; row < Pq().PQntuples(result); ++row) {
      const std::size_t by = NumberAt(result, row, 0);
      rows.found_by.push_back(by);
      rows.keys.emplace_back(lookups[i].values.at(by));
      for (int column = 1; column <= width; ++column) {
        if (Pq().PQgetisnull(result, row, column)) {
          rows.keys.emplace_back(std::nullopt);
        } else {
          rows.keys.emplace_back(std::string(Pq().PQgetvalue(result, row, column),
                                             static_cast<std::size_t>(Pq().PQgetlength(result, row, column))));
        }
      }
    }
  }
  return RoundTrip::kDone;
}

void PostgresEngine::FindKeys(std::span<const KeyLookup> lookups, std::vector<KeyRows>& found) {
  RefuseWhenGivenUp();
  if (!connection_.Usable()) {
    if (transaction_ == Transaction::kOnServer) Broken();
    ReconnectAfterBreak();
  }
  RefuseWhenReadOnly();
  Retried([&](bool may_run_again) { return LookUp(lookups, found, may_run_again); });
}

bool PostgresEngine::Copy(std::span<const RowGroup> groups) {
  for (const RowGroup& group : groups) {
    if (group.Rows() == 0) continue;
    if (group.Columns().empty()) {
      // Rows of nothing but what the table gives a new row, which COPY
      // cannot name.
      Pipeline pipeline = connection_.RoundTrip();
      const std::string sql = "INSERT INTO " + QuotedName(course_tables::Of(group.Table()).name, kPostgresDialect) +
                              " DEFAULT VALUES";
      for (std::size_t row = 0; row < group.Rows(); ++row) pipeline.Command(sql.c_str());
      std::vector<PgResultHandle> results;
      if (!pipeline.Run(results)) return false;
      if (const PgResultHandle* failed = FirstFailure(results)) throw Refusal(failed->get());
      continue;
    }
    std::vector<std::uint32_t> types;
    for (const std::string_view column : group.Columns()) types.push_back(ColumnType(group.Table(), column));
    CopyData copy(group, std::move(types));
    const PgResultHandle result =
        connection_.CopyIn(copy.Statement(), [&copy](std::string& piece) { return copy.Next(piece); });
    if (!result) return false;
    if (!Succeeded(result)) {
      if (NotPrimary(result.get())) {
        DropConnection();
        return false;
      }
      if (connection_.NoteReadOnly(result.get())) throw ReadOnlyRefusal();
      if (const std::optional<std::size_t> line = RefusedCopyLine(result.get()); line && *line <= group.Rows()) {
        refused_row_ = RefusedRowOf(group, *line - 1);
      }
      throw Refusal(result.get());
    }
  }
  return true;
}

void PostgresEngine::StoreRows(std::vector<RowGroup> groups) {
  refused_row_.reset();
  if (transaction_ != Transaction::kOnServer) throw DatabaseError("Rows stored in bulk need an open transaction.", 0);
  if (!Copy(groups)) Broken();
  for (RowGroup& group : groups) kept_.Stored(std::move(group));
}

}  // namespace quorvane
