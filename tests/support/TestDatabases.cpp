#include "support/TestDatabases.h"

#include <sqlite3.h>

#include <thread>

#include "PostgresCourseDatabaseSchema.h"
#include "support/PostgresFixture.h"
#include "support/SqliteFixture.h"

namespace quorvane::testing {
namespace {

class SqliteTestDatabase final : public TestDatabase {
 public:
  explicit SqliteTestDatabase(std::string path) : path_(std::move(path)) {}
  const std::string& Name() const override { return path_; }
  void CreateTables(const std::string& schema) const override { CreateCourseDatabase(path_, schema); }
  std::vector<std::string> Query(const std::string& sql) const override { return QueryRows(path_, sql); }
  void Exec(const std::string& sql) const override { ExecSql(path_, sql); }
  void HoldWrites(std::chrono::milliseconds duration) const override {
    sqlite3* db = nullptr;
    sqlite3_open(path_.c_str(), &db);
    sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    std::this_thread::sleep_for(duration);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }

 private:
  std::string path_;
};

class PostgresTestDatabase final : public TestDatabase {
 public:
  const std::string& Name() const override { return database_.Uri(); }
  void CreateTables(const std::string& schema) const override {
    database_.Exec(schema.empty() ? std::string(kPostgresCourseDatabaseSchema) : schema);
  }
  std::vector<std::string> Query(const std::string& sql) const override { return database_.Query(sql); }
  void Exec(const std::string& sql) const override { database_.Exec(sql); }
  void HoldWrites(std::chrono::milliseconds duration) const override {
    database_.Exec(R"(BEGIN; LOCK TABLE "OriginalCourse", "Course", "ModuleNames" IN SHARE MODE;)"
                   " SELECT pg_sleep(" + std::to_string(duration.count() / 1000.0) + "); COMMIT;");
  }

 private:
  PostgresDatabase database_;
};

}  // namespace

std::string EngineName(const ::testing::TestParamInfo<EngineKind>& info) {
  return info.param == EngineKind::kSqlite ? "Sqlite" : "Postgres";
}

void PrintTo(EngineKind kind, std::ostream* out) { *out << (kind == EngineKind::kSqlite ? "Sqlite" : "Postgres"); }

std::unique_ptr<TestDatabase> MakeTestDatabase(EngineKind kind, const TempDir& dir, const std::string& name) {
  if (kind == EngineKind::kSqlite) return std::make_unique<SqliteTestDatabase>(dir.Path(name));
  return std::make_unique<PostgresTestDatabase>();
}

void BothEnginesTest::SetUp() {
  if (IsPostgres()) QUORVANE_NEED_POSTGRES();
  database_ = MakeTestDatabase(GetParam(), dir_);
}

}  // namespace quorvane::testing
