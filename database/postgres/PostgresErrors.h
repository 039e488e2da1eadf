#pragma once

#include "database/postgres/LibPq.h"

#include <cstddef>
#include <memory>
#include <optional>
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

// True for a refusal that every block would meet alike: the server's disk
// is full (SQLSTATE 53100, disk_full: "could not extend file").
bool IsDiskFullPostgresError(const PGresult* result);

// True for a lock that was not granted within lock_timeout (55P03).
bool IsLockTimeoutPostgresError(const PGresult* result);

// The line of COPY ... FROM STDIN data that a refusal of COPY names in its
// context ("COPY Course, line 17"), counted from 1; nothing where it names
// none.
std::optional<std::size_t> RefusedCopyLine(const PGresult* result);

}  // namespace quorvane
