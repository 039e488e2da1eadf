#include "database/postgres/PostgresCreation.h"

#include "database/postgres/PostgresConnection.h"
#include "database/postgres/PostgresUri.h"

namespace quorvane {
namespace {

// Taken for the transaction that creates the tables, so that runs at the
// same time on one database take turns: the first creates the tables, the
// others then find them. Without it the losers fail on a key of the catalog
// instead. Advisory locks are per database; the number is the program's own.
constexpr std::string_view kCreateTablesLock = "BEGIN; SELECT pg_advisory_xact_lock(7165142318620245873);";

// The course tables (or any relation of their names) that the search path
// reaches in a schema after the one that CREATE TABLE writes to: tables
// made there would hide them from loads and exports, which would then see
// empty ones. One in the schema written to makes CREATE TABLE fail.
constexpr std::string_view kHiddenTables =
    "SELECT n.nspname, c.relname, pg_catalog.current_schema() FROM pg_catalog.pg_class c"
    " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE c.relname IN ('OriginalCourse', 'Course', 'ModuleNames') AND pg_catalog.pg_table_is_visible(c.oid)"
    " AND n.nspname <> pg_catalog.current_schema() ORDER BY 2 DESC, 1";

// Whether the tables just made are temporary: a search path that names
// pg_temp first makes them so, and they would go with the session, where no
// load finds them.
constexpr std::string_view kTemporaryTables =
    "SELECT 1 FROM pg_catalog.pg_class WHERE relpersistence = 't'"
    " AND oid IN ('\"OriginalCourse\"'::regclass, '\"Course\"'::regclass, '\"ModuleNames\"'::regclass)";

std::string QuotedIdentifier(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) quoted.append(c == '"' ? 2 : 1, c);
  return quoted + "\"";
}

}  // namespace

std::string CreatePostgresCourseTables(const std::string& uri, std::string_view schema) {
  const ShownUri shown(uri);
  PgConnHandle conn;
  try {
    conn = ConnectToPostgres(uri, shown);
  } catch (const DatabaseError& error) {
    return error.Description();
  }
  const auto failed = [&](const PgResultHandle& result) {
    return "cannot create the tables in " + shown.Text() + ": " +
           PostgresError(conn.get(), result.get(), shown).Description();
  };
  const PgResultHandle begun(Pq().PQexec(conn.get(), kCreateTablesLock.data()));
  if (Pq().PQresultStatus(begun.get()) != PGRES_TUPLES_OK) return failed(begun);
  const PgResultHandle hidden(Pq().PQexec(conn.get(), kHiddenTables.data()));
  if (Pq().PQresultStatus(hidden.get()) != PGRES_TUPLES_OK) return failed(hidden);
  if (Pq().PQntuples(hidden.get()) > 0) {
    const auto value = [&](int column) { return QuotedIdentifier(Pq().PQgetvalue(hidden.get(), 0, column)); };
    return shown.Text() + ": a table exists already (" + value(0) + "." + value(1) +
           ", which the search path reaches after " + value(2) + ", where new tables would hide it);" +
           " the database is left unchanged.";
  }
  // CREATE TABLE fails on a table that exists, so nothing that is there
  // already is touched.
  const std::string script(schema);
  const PgResultHandle result(Pq().PQexec(conn.get(), script.c_str()));
  if (Pq().PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
    const std::string reason = PostgresError(conn.get(), result.get(), shown).Description();
    const char* state = Pq().PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
    if (state != nullptr && std::string_view(state) == "42P07") {  // duplicate_table
      return shown.Text() + ": a table exists already (" + reason + "); the database is left unchanged.";
    }
    return "cannot create the tables in " + shown.Text() + ": " + reason;
  }
  const PgResultHandle temporary(Pq().PQexec(conn.get(), kTemporaryTables.data()));
  if (Pq().PQresultStatus(temporary.get()) != PGRES_TUPLES_OK) return failed(temporary);
  if (Pq().PQntuples(temporary.get()) > 0) {
    // The connection ends without a commit, which takes them back.
    return "cannot create the tables in " + shown.Text() +
           ": its search_path makes new tables temporary (pg_temp comes first in it), and they would be gone"
           " when quorvane-createdb ends, where no load finds them; nothing was created. Name the schema"
           " to create them in first in search_path.";
  }
  const PgResultHandle committed(Pq().PQexec(conn.get(), "COMMIT"));
  if (Pq().PQresultStatus(committed.get()) != PGRES_COMMAND_OK) return failed(committed);
  return {};
}

}  // namespace quorvane
