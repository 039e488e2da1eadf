#include "database/postgres/PostgresCreation.h"

#include "database/postgres/PostgresSession.h"
#include "database/postgres/PostgresUri.h"

namespace quorvane {
namespace {

// Taken for the transaction that creates the tables, so that runs at the
// same time on one database take turns: the first creates the tables, the
// others then find them. Without it the losers fail on a key of the catalog
// instead. Advisory locks are per database; the number is the program's own.
constexpr std::string_view kCreateTablesLock = "SELECT pg_advisory_xact_lock(7165142318620245873);\n";

}  // namespace

std::string CreatePostgresCourseTables(const std::string& uri, std::string_view schema) {
  const ShownUri shown(uri);
  PgConnHandle conn;
  try {
    conn = ConnectToPostgres(uri, shown);
  } catch (const DatabaseError& error) {
    return error.Description();
  }
  // CREATE TABLE fails on a table that exists, so nothing that is there
  // already is touched.
  const std::string script = "BEGIN;\n" + std::string(kCreateTablesLock) + std::string(schema) + "\nCOMMIT;";
  const PgResultHandle result(Pq().PQexec(conn.get(), script.c_str()));
  if (Pq().PQresultStatus(result.get()) == PGRES_COMMAND_OK) return {};
  const std::string reason = PostgresError(conn.get(), result.get(), shown).Description();
  const char* state = Pq().PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
  if (state != nullptr && std::string_view(state) == "42P07") {  // duplicate_table
    return shown.Text() + ": a table exists already (" + reason + "); the database is left unchanged.";
  }
  return "cannot create the tables in " + shown.Text() + ": " + reason;
}

}  // namespace quorvane
