#pragma once

#include <string>

namespace quorvane::testing {

// A private unixODBC set-up for this test process: an odbcinst.ini with
// Debian's SQLite and PostgreSQL drivers, and an odbc.ini with the data
// source "quorvane-postgres" for the test server, found through ODBCSYSINI
// and ODBCINI, which programs that the test starts inherit. Made at the
// first call; nothing of the machine's own set-up is read.
void UseTestOdbcSetup();

// The names of the drivers in that odbcinst.ini.
inline constexpr char kOdbcSqliteDriver[] = "Quorvane Test SQLite3";
inline constexpr char kOdbcPostgresDriver[] = "Quorvane Test PostgreSQL";

// Parameter 2 for the SQLite database at `path` through the SQLite driver,
// which is told not to create a file that is not there.
std::string OdbcSqliteName(const std::string& path);

// Parameter 2 for the database `database` on the test server through the
// data source, its password given in the connection string.
std::string OdbcPostgresName(const std::string& database);

// The test server's password, which no text may show; "" without a server.
std::string OdbcPostgresPassword();

}  // namespace quorvane::testing
