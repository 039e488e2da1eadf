#pragma once

#include <string>
#include <vector>

#include "database/postgres/PostgresConnection.h"

namespace quorvane::testing {

// The test server: QUORVANE_TEST_POSTGRES_URI, a URI to a server where the
// tests may create and drop databases of their own; empty when unset.
std::string PostgresServerUri();

// QUORVANE_REQUIRE_POSTGRES=1: without a server the PostgreSQL tests fail
// instead of being skipped (CI sets it).
bool PostgresRequired();

// A connection to the database at `uri`, made through the program's own
// libpq table (database/postgres/LibPq.h), so that no test links libpq. Its status
// tells whether it succeeded.
PgConnHandle ConnectTestServer(const std::string& uri);

// `uri` naming the database `name` instead of its own.
std::string WithDatabaseName(const std::string& uri, const std::string& name);

// `uri` with `password` in place of its own.
std::string WithPassword(const std::string& uri, const std::string& password);

// Each row of `sql` on the database at `uri` as its columns joined by '|',
// NULL as "NULL"; throws when the statement fails.
std::vector<std::string> QueryUri(const std::string& uri, const std::string& sql);
// Every row of the three course tables at `uri`, each as its table's name
// and the row's text, sorted.
std::vector<std::string> PostgresCourseRows(const std::string& uri);
// Runs statements that return nothing on the database at `uri`.
void ExecUri(const std::string& uri, const std::string& sql);

// A new, empty database on the test server, dropped with everything in it
// when the object goes. Throws when there is no server.
class PostgresDatabase {
 public:
  PostgresDatabase();
  ~PostgresDatabase();
  PostgresDatabase(const PostgresDatabase&) = delete;
  PostgresDatabase& operator=(const PostgresDatabase&) = delete;

  const std::string& Uri() const { return uri_; }
  const std::string& Name() const { return name_; }

  // Each row as its columns joined by '|', NULL as "NULL".
  std::vector<std::string> Query(const std::string& sql) const;
  // Runs statements that return nothing.
  void Exec(const std::string& sql) const;

 private:
  std::string name_;
  std::string uri_;
};

}  // namespace quorvane::testing

// Skips the current test when there is no test server, or fails it when
// one is required. For SetUp and test bodies.
#define QUORVANE_NEED_POSTGRES()                                                               \
  do {                                                                                         \
    if (::quorvane::testing::PostgresServerUri().empty()) {                                    \
      if (::quorvane::testing::PostgresRequired()) {                                           \
        FAIL() << "QUORVANE_REQUIRE_POSTGRES=1 but QUORVANE_TEST_POSTGRES_URI is not set";     \
      }                                                                                        \
      GTEST_SKIP() << "no PostgreSQL test server (set QUORVANE_TEST_POSTGRES_URI)";            \
    }                                                                                          \
  } while (false)
