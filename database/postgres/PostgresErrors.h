#pragma once

#include "database/postgres/LibPq.h"

#include <memory>
#include <string>
#include <string_view>

#include "database/DatabaseError.h"
#include "database/postgres/PostgresUri.h"

namespace quorvane {

struct PgConnCloser {
  void operator()(PGconn* conn) const noexcept { Pq().PQfinish(conn); }
};
struct PgResultClearer {
  void operator()(PGresult* result) const noexcept { Pq().PQclear(result); }
};
using PgConnHandle = std::unique_ptr<PGconn, PgConnCloser>;
using PgResultHandle = std::unique_ptr<PGresult, PgResultClearer>;

// A libpq message on one line: its lines trimmed and joined by spaces.
std::string OneLine(std::string_view message);

// The one place where a libpq failure becomes a DatabaseError: the message
// of `result` (or of the connection when there is no result) on one line,
// with SQLSTATEs that mean the same thing mapped to one kind.
DatabaseError PostgresError(PGconn* conn, const PGresult* result, const ShownUri& shown);

// True for a refusal to write: the server is read-only (SQLSTATE 25006,
// read_only_sql_transaction), a standby or a database that is so by default.
bool IsReadOnlyPostgresError(const PGresult* result);

// True for failures that the same statement may meet no more when it is run
// again: a deadlock or a serialization failure.
bool IsTransientPostgresError(const PGresult* result);

}  // namespace quorvane
