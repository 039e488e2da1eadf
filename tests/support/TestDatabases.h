#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace quorvane::testing {

// The native engines, and the same databases through their ODBC drivers.
enum class EngineKind { kSqlite, kPostgres, kOdbcSqlite, kOdbcPostgres };

// True for the kinds whose database is a PostgreSQL one.
bool OnPostgres(EngineKind kind);

// "Sqlite", "Postgres", "OdbcSqlite" or "OdbcPostgres", for the names of
// parameterized tests.
std::string EngineName(const ::testing::TestParamInfo<EngineKind>& info);
void PrintTo(EngineKind kind, std::ostream* out);

// A course database of one engine for one test, gone with the object.
// Queries and statements are SQL that both engines read: names in double
// quotes ("Course"), no brackets.
class TestDatabase {
 public:
  virtual ~TestDatabase() = default;
  // Parameter 2 of the program: an SQLite file path, a connection URI or
  // an ODBC connection string.
  virtual const std::string& Name() const = 0;
  // The database as the native engine names it (quorvane-createdb takes
  // this one).
  virtual const std::string& NativeName() const { return Name(); }
  // Creates the tables with `schema`, or with the engine's shipped schema.
  virtual void CreateTables(const std::string& schema = {}) const = 0;
  // Each row as its columns joined by '|', NULL as "NULL".
  virtual std::vector<std::string> Query(const std::string& sql) const = 0;
  virtual void Exec(const std::string& sql) const = 0;
  // Keeps every other connection from storing rows while `while_held`
  // runs, then lets go.
  virtual void HoldWrites(const std::function<void()>& while_held) const = 0;
};

// A database without tables; for SQLite the path of a file `name` in `dir`,
// not made yet. Throws for PostgreSQL when there is no test server.
std::unique_ptr<TestDatabase> MakeTestDatabase(EngineKind kind, const TempDir& dir,
                                               const std::string& name = "courses.db");

// The fixture of tests that run on both engines: database_ is a database
// without tables. A PostgreSQL case is skipped without a test server, or
// fails when one is required.
class BothEnginesTest : public ::testing::TestWithParam<EngineKind> {
 protected:
  void SetUp() override;
  bool IsPostgres() const { return OnPostgres(GetParam()); }
  bool IsOdbc() const { return GetParam() == EngineKind::kOdbcSqlite || GetParam() == EngineKind::kOdbcPostgres; }

  TempDir dir_;
  std::unique_ptr<TestDatabase> database_;
};

}  // namespace quorvane::testing

// Runs the tests of `fixture` (a BothEnginesTest) on SQLite and PostgreSQL.
#define QUORVANE_ON_BOTH_ENGINES(fixture)                                                                   \
  INSTANTIATE_TEST_SUITE_P(Engines, fixture,                                                                \
                           ::testing::Values(::quorvane::testing::EngineKind::kSqlite,                      \
                                             ::quorvane::testing::EngineKind::kPostgres),                   \
                           ::quorvane::testing::EngineName)

// Runs them also through the ODBC drivers of both databases.
#define QUORVANE_ON_ALL_ENGINES(fixture)                                                                    \
  INSTANTIATE_TEST_SUITE_P(Engines, fixture,                                                                \
                           ::testing::Values(::quorvane::testing::EngineKind::kSqlite,                      \
                                             ::quorvane::testing::EngineKind::kPostgres,                    \
                                             ::quorvane::testing::EngineKind::kOdbcSqlite,                  \
                                             ::quorvane::testing::EngineKind::kOdbcPostgres),               \
                           ::quorvane::testing::EngineName)
