/*
 * Asks the server's catalog, in one round trip, which tables lack a unique index that guards their
 * key. The names are first put into the forms that the catalog query compares, then one prepared
 * statement is executed for each key, and the slots kept on the way lead back from the results to
 * the tables.
 */
#include "database/postgres/PostgresKeys.h"

#include <string>

#include "database/postgres/PostgresDialect.h"
#include "database/postgres/PostgresPipeline.h"

namespace quorvane {
namespace {

// True when the table $1 exists and none of its unique indexes, without a
// condition or an expression, has key columns all among $2. INCLUDE
// columns are not key columns.
constexpr const char* kUnguardedSql =
    "SELECT pg_catalog.to_regclass($1) IS NOT NULL AND NOT EXISTS ("
    " SELECT 1 FROM pg_catalog.pg_index i"
    " WHERE i.indrelid = pg_catalog.to_regclass($1) AND i.indisunique"
    " AND i.indpred IS NULL AND i.indexprs IS NULL"
    " AND (SELECT pg_catalog.array_agg(a.attname::text) FROM pg_catalog.pg_attribute a"
    "      WHERE a.attrelid = i.indrelid"
    "      AND a.attnum = ANY ((i.indkey::int2[])[0:i.indnkeyatts - 1])) <@ $2::text[])";

// The size test keeps a lone "[" as it is; "[id]" becomes "id".
std::string_view Unbracketed(std::string_view name) {
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') return name.substr(1, name.size() - 2);
  return name;
}

}  // namespace

std::optional<std::vector<std::string_view>> UnguardedPostgresKeys(const PostgresConnection& connection,
                                                                   std::span<const TableKey> keys) {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> columns;
  for (const TableKey& key : keys) {
    // to_regclass parses its argument as an SQL name, so the table goes quoted; attname is
    // compared as plain text, so the columns go without brackets.
    names.push_back(QuotedName(key.table, kPostgresDialect));
    columns.emplace_back();
    for (std::string_view column : key.columns) columns.back().emplace_back(Unbracketed(column));
  }
  std::vector<std::unique_ptr<BoundValues>> values;
  std::vector<Pipeline::Slot> answers;
  Pipeline pipeline = connection.RoundTrip();
  // Prepare takes a slot too, so the answer for key i is found through `answers[i]`, not at i.
  pipeline.Prepare("", kUnguardedSql, 2);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Parameter name[] = {std::string_view(names[i])};
    // BoundValues can be neither copied nor moved, hence the pointers.
    values.push_back(std::make_unique<BoundValues>(name, columns[i]));
    answers.push_back(pipeline.Execute("", *values.back()));
  }
  std::vector<PgResultHandle> results;
  if (!pipeline.Run(results)) return std::nullopt;
  std::vector<std::string_view> unguarded;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const PgResultHandle& result = results[answers[i]];
    // One failure makes the server skip the rest of the pipeline, so no partial list is given.
    if (!Succeeded(result) || Pq().PQntuples(result.get()) != 1) return std::vector<std::string_view>();
    if (std::string_view(Pq().PQgetvalue(result.get(), 0, 0)) == "t") unguarded.push_back(keys[i].table);
  }
  return unguarded;
}

}  // namespace quorvane
