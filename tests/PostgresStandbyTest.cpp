// A load pointed at a hot standby (pg_basebackup -R of a private primary):
// the first refusal says once that the server is read-only and how to reach
// the primary; every block fails with its "returned FALSE.", each at once
// rather than after round trips of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PostgresCourseDatabaseSchema.h"
#include "support/LoadFiles.h"
#include "support/PostgresFixture.h"
#include "support/PrivateServer.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::QueryUri;
using testing::RunProgram;
using Lines = std::vector<std::string>;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(PostgresStandbyTest, ReadOnlyServerIsNamedOnceAndEveryBlockFailsAtOnce) {
  QUORVANE_NEED_PRIVATE_SERVER();
  constexpr int kPairs = 150;
  testing::TempDir dir;
  const std::string definitions = dir.Write("defs.txt", testing::CoursePairs(0, kPairs, 2));
  const testing::PrivateServer primary;
  testing::ExecUri(primary.CreateDatabase("courses"), kPostgresCourseDatabaseSchema);
  const testing::PrivateServer standby(testing::PrivateServer::StandbyOf{primary});
  const std::string uri = standby.Uri("courses");
  ASSERT_EQ(QueryUri(uri, "SELECT pg_is_in_recovery()"), Lines{"t"});
  // Transactions that the standby saw, as a count of the load's round trips.
  const std::string transactions =
      "SELECT xact_commit + xact_rollback FROM pg_stat_database WHERE datname = current_database()";
  const long before = std::stol(QueryUri(uri, transactions).at(0));

  const auto result = RunProgram(QUORVANE_BINARY, {definitions, uri});
  const Lines lines = result.ErrLines();
  int explained = 0;
  int failed = 0;
  for (const std::string& line : lines) {
    if (Contains(line, "target_session_attrs=read-write")) {
      ++explained;
      EXPECT_TRUE(Contains(line, "read-only")) << line;
      EXPECT_FALSE(Contains(line, standby.Password())) << line;
    }
    if (line == "ProcessOriginalCourseDefinition returned FALSE." || line == "ProcessCourseDefinition returned FALSE.") {
      ++failed;
    }
    EXPECT_FALSE(Contains(line, "does not exist")) << line;
  }
  EXPECT_EQ(explained, 1) << result.err.substr(0, 2000);
  EXPECT_EQ(failed, 2 * kPairs) << result.err.substr(0, 2000);
  EXPECT_EQ(result.exit_code, 0);
  // A few transactions up to the first refusal and for this query; one or
  // more per block would be hundreds.
  const long after = std::stol(QueryUri(uri, transactions).at(0));
  EXPECT_LT(after - before, 20);
}

}  // namespace
}  // namespace quorvane
