/*
 * Puts SQLite and PostgreSQL databases, native or reached through ODBC, behind one interface for
 * parameterized tests. MakeTestDatabase picks the class for a kind, and BothEnginesTest calls it
 * before each test with the test's parameter. The ODBC kinds wrap a native database and differ
 * from it only in the name they hand out, so tables are created, changed and checked natively
 * while the program given that name goes through the driver.
 */
#include "support/TestDatabases.h"

#include <sqlite3.h>

#include "PostgresCourseDatabaseSchema.h"
#include "support/OdbcFixture.h"
#include "support/PostgresFixture.h"
#include "support/SqliteFixture.h"

namespace quorvane::testing {
namespace {

class SqliteTestDatabase final : public TestDatabase {
 public:
  // Only keeps the path: the file appears with the first CreateTables or Exec and is removed with
  // the directory it lies in.
  explicit SqliteTestDatabase(std::string path) : path_(std::move(path)) {}
  const std::string& Name() const override { return path_; }
  void CreateTables(const std::string& schema) const override { CreateCourseDatabase(path_, schema); }
  std::vector<std::string> Query(const std::string& sql) const override { return QueryRows(path_, sql); }
  void Exec(const std::string& sql) const override { ExecSql(path_, sql); }
  void HoldWrites(const std::function<void()>& while_held) const override {
    sqlite3* db = nullptr;
    sqlite3_open(path_.c_str(), &db);
    // EXCLUSIVE takes the lock at once, where a plain BEGIN would wait for the first statement
    // that needs it. The COMMIT has nothing to store and just releases the lock.
    sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    while_held();
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }

 private:
  std::string path_;
};

class PostgresTestDatabase final : public TestDatabase {
 public:
  const std::string& Name() const override { return database_.Uri(); }
  const std::string& DatabaseName() const { return database_.Name(); }
  void CreateTables(const std::string& schema) const override {
    database_.Exec(schema.empty() ? std::string(kPostgresCourseDatabaseSchema) : schema);
  }
  std::vector<std::string> Query(const std::string& sql) const override { return database_.Query(sql); }
  void Exec(const std::string& sql) const override { database_.Exec(sql); }
  void HoldWrites(const std::function<void()>& while_held) const override {
    const PgConnHandle holder = ConnectTestServer(database_.Uri());
    // SHARE conflicts with the lock that INSERT, UPDATE and DELETE take but not with that of
    // SELECT, so other connections can still read. The lock lasts until the transaction ends,
    // hence the open BEGIN and the COMMIT on the same connection.
    PgResultHandle(Pq().PQexec(holder.get(), R"(BEGIN; LOCK TABLE "OriginalCourse", "Course", "ModuleNames" IN SHARE MODE)"));
    while_held();
    PgResultHandle(Pq().PQexec(holder.get(), "COMMIT"));
  }

 private:
  PostgresDatabase database_;
};

// A native test database, named by its ODBC connection string.
class OdbcTestDatabase final : public TestDatabase {
 public:
  OdbcTestDatabase(std::unique_ptr<TestDatabase> native, std::string name)
      : native_(std::move(native)), name_(std::move(name)) {}
  const std::string& Name() const override { return name_; }
  // Overridden because the inherited version would return the connection string.
  const std::string& NativeName() const override { return native_->Name(); }
  void CreateTables(const std::string& schema) const override { native_->CreateTables(schema); }
  std::vector<std::string> Query(const std::string& sql) const override { return native_->Query(sql); }
  void Exec(const std::string& sql) const override { native_->Exec(sql); }
  void HoldWrites(const std::function<void()>& while_held) const override { native_->HoldWrites(while_held); }

 private:
  std::unique_ptr<TestDatabase> native_;
  std::string name_;
};

const char* KindName(EngineKind kind) {
  switch (kind) {
    case EngineKind::kSqlite:
      return "Sqlite";
    case EngineKind::kPostgres:
      return "Postgres";
    case EngineKind::kOdbcSqlite:
      return "OdbcSqlite";
    case EngineKind::kOdbcPostgres:
      return "OdbcPostgres";
  }
  // Reached only by a value outside the enumeration. Without a default label, compilers can warn
  // about a kind that has no case.
  return "?";
}

}  // namespace

bool OnPostgres(EngineKind kind) { return kind == EngineKind::kPostgres || kind == EngineKind::kOdbcPostgres; }

std::string EngineName(const ::testing::TestParamInfo<EngineKind>& info) { return KindName(info.param); }

// GoogleTest finds this by argument-dependent lookup and prints the kind's name in its messages
// instead of a number.
void PrintTo(EngineKind kind, std::ostream* out) { *out << KindName(kind); }

// `name` and `dir` matter to the SQLite kinds only. The ODBC one uses the same path twice, so that
// the wrapped database and the connection string mean the same file.
std::unique_ptr<TestDatabase> MakeTestDatabase(EngineKind kind, const TempDir& dir, const std::string& name) {
  switch (kind) {
    case EngineKind::kSqlite:
      return std::make_unique<SqliteTestDatabase>(dir.Path(name));
    case EngineKind::kPostgres:
      return std::make_unique<PostgresTestDatabase>();
    case EngineKind::kOdbcSqlite:
      return std::make_unique<OdbcTestDatabase>(std::make_unique<SqliteTestDatabase>(dir.Path(name)),
                                                OdbcSqliteName(dir.Path(name)));
    case EngineKind::kOdbcPostgres: {
      auto native = std::make_unique<PostgresTestDatabase>();
      // Built before the move, which leaves `native` empty, and while the pointer still has its
      // concrete type: TestDatabase has no DatabaseName.
      std::string odbc_name = OdbcPostgresName(native->DatabaseName());
      return std::make_unique<OdbcTestDatabase>(std::move(native), std::move(odbc_name));
    }
  }
  return nullptr;
}

void BothEnginesTest::SetUp() {
  // Comes before MakeTestDatabase, which throws for PostgreSQL when there is no server.
  if (IsPostgres()) QUORVANE_NEED_POSTGRES();
  database_ = MakeTestDatabase(GetParam(), dir_);
}

}  // namespace quorvane::testing
