// Loads through PgBouncer in transaction pooling: each transaction may run
// on another server connection, which other clients use in between. Reruns
// and loads at the same time store every row once with no failed block, the
// settings of a load never reach another client, and quorvane-check works.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "PostgresCourseDatabaseSchema.h"
#include "support/LoadFiles.h"
#include "support/PostgresFixture.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::ChildProgram;
using testing::PostgresCourseRows;
using testing::QueryUri;
using testing::RunProgram;
using Lines = std::vector<std::string>;

// The PgBouncer before the test server that scripts/with-postgres starts.
std::string PoolUri() {
  const char* uri = std::getenv("QUORVANE_TEST_PGBOUNCER_URI");
  return uri != nullptr ? uri : "";
}

constexpr const char* kSettingsSql =
    "SELECT current_setting('synchronous_commit'), current_setting('lock_timeout'), current_setting('jit')";

class PostgresPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVANE_NEED_POSTGRES();
    if (PoolUri().empty()) {
      if (testing::PostgresRequired()) FAIL() << "QUORVANE_TEST_PGBOUNCER_URI is not set";
      GTEST_SKIP() << "no PgBouncer before the test server (set QUORVANE_TEST_PGBOUNCER_URI)";
    }
    database_ = std::make_unique<testing::PostgresDatabase>();
    database_->Exec(kPostgresCourseDatabaseSchema);
    pooled_ = testing::WithDatabaseName(PoolUri(), database_->Name());
  }

  std::unique_ptr<testing::PostgresDatabase> database_;
  std::string pooled_;
};

TEST_F(PostgresPoolTest, RerunsAndLoadsAtOnceStoreEveryRowOnceAndLeaveNoSetting) {
  constexpr int kPairs = 400;
  testing::TempDir dir;
  const std::string half = dir.Write("half.txt", testing::CoursePairs(0, kPairs / 2, 3));
  const std::string whole = dir.Write("whole.txt", testing::CoursePairs(0, kPairs, 3));
  const testing::PostgresDatabase reference;
  reference.Exec(kPostgresCourseDatabaseSchema);
  ASSERT_EQ(RunProgram(QUORVANE_BINARY, {whole, reference.Uri()}).exit_code, 0);
  const Lines clean = PostgresCourseRows(reference.Uri());
  ASSERT_EQ(clean.size(), kPairs * 5u);
  const Lines defaults = QueryUri(database_->Uri(), kSettingsSql);

  // One after another: each run's statements meet server connections that
  // the run before used. Another server connection of the same server is
  // not a server that started again.
  for (const std::string& file : {half, half, whole}) {
    const auto result = RunProgram(QUORVANE_BINARY, {file, pooled_});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err.find("FALSE"), std::string::npos) << result.err.substr(0, 2000);
    EXPECT_EQ(result.err.find("started again"), std::string::npos) << result.err.substr(0, 2000);
  }
  // At once, more loads than the pool has server connections.
  const std::string more = dir.Write("more.txt", testing::CoursePairs(kPairs, kPairs, 3));
  std::vector<std::unique_ptr<ChildProgram>> loads;
  for (int i = 0; i < 4; ++i) loads.push_back(std::make_unique<ChildProgram>(QUORVANE_BINARY, Lines{more, pooled_}));
  for (const auto& load : loads) {
    const auto result = load->Wait();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err.find("FALSE"), std::string::npos) << result.err.substr(0, 2000);
    EXPECT_EQ(result.err.find("started again"), std::string::npos) << result.err.substr(0, 2000);
  }
  ASSERT_EQ(RunProgram(QUORVANE_BINARY, {more, reference.Uri()}).exit_code, 0);
  EXPECT_EQ(PostgresCourseRows(database_->Uri()), PostgresCourseRows(reference.Uri()));

  // Another client of the pool gets the server's own settings, on whichever
  // server connection it is handed.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(QueryUri(pooled_, kSettingsSql), defaults);

  const auto check = RunProgram(QUORVANE_CHECK_BINARY, {"--database", pooled_, whole});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

}  // namespace
}  // namespace quorvane
