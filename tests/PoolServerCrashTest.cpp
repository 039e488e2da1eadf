// The PostgreSQL server crashes while a load waits for its input. Connected
// directly, the load sees its connection break; through PgBouncer in
// transaction pooling its connection stays up, and only the server that
// answers its next transaction has started again. Either way no block that
// the load reported stored is missing: it stores again what it kept, and
// the run ends with every row once and exit code 0.
#include <signal.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "PostgresCourseDatabaseSchema.h"
#include "support/Await.h"
#include "support/HeldInput.h"
#include "support/LoadFiles.h"
#include "support/PostgresFixture.h"
#include "support/PrivatePooler.h"
#include "support/PrivateServer.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::PostgresCourseRows;
using testing::QueryUri;
using Lines = std::vector<std::string>;

// Pairs of blocks in the two parts of the file before the crash, and after it.
constexpr int kPairsFirst = 20;
constexpr int kPairsSecond = 180;
constexpr int kPairsAfter = 200;
constexpr int kModules = 2;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The IDs of the blocks that the run reported stored, neither failed nor
// named by a loss, whose rows are not at `uri`. The file holds original
// course OCnnnnn, then course Cnnnnn.
Lines ReportedAndMissing(const Lines& texts, const std::string& definitions, const std::string& uri) {
  const std::vector<std::size_t> markers = testing::MarkerLines(definitions);
  std::vector<bool> failed;
  std::set<std::size_t> named;
  const std::string loss = "(block of line ";
  for (const std::string& text : texts) {
    if (text == "Found Original Course definition." || text == "Found Course definition.") {
      failed.push_back(false);
    } else if (const std::size_t at = text.find(loss); at != std::string::npos) {
      named.insert(std::stoul(text.substr(at + loss.size())));
    } else if (Contains(text, "Definition returned FALSE.") && !failed.empty()) {
      failed.back() = true;
    }
  }
  const Lines ids = QueryUri(uri, R"(SELECT "OriginalCourseID" FROM "OriginalCourse" UNION ALL)"
                                  R"( SELECT "CourseID" FROM "Course")");
  const std::set<std::string> stored(ids.begin(), ids.end());
  Lines missing;
  for (std::size_t block = 0; block < markers.size() && block < failed.size(); ++block) {
    if (failed[block] || named.count(markers[block])) continue;
    const std::string number = std::to_string(block / 2);
    const std::string id = (block % 2 == 0 ? "OC" : "C") + std::string(5 - number.size(), '0') + number;
    if (!stored.count(id)) missing.push_back(id);
  }
  return missing;
}

// The texts other than the blocks' "Found ...", for a failure's message.
std::string OtherTexts(const Lines& texts) {
  std::string other;
  for (const std::string& text : texts) {
    if (!text.starts_with("Found ") && other.size() < 3000) other += text + "\n";
  }
  return other;
}

enum class Crash {
  kImmediateStop,  // the whole server, then started again
  // One server process, as the kernel's OOM killer may: the postmaster ends
  // the others and starts them again after crash recovery, without a
  // restart of its own.
  kServerProcessKilled,
};

struct Case {
  const char* name;
  bool pooled;  // through PgBouncer, or to the server directly
  // A key column of a type that the bulk way does not look keys up by:
  // every block goes row by row, a transaction of its own.
  bool row_by_row;
  Crash crash;
};

void CrashServer(const testing::PrivateServer& server, const std::string& uri, Crash crash) {
  if (crash == Crash::kImmediateStop) {
    server.Stop("immediate");
    server.Start();
    return;
  }
  // A backend of the load's role: the load's own, or one that PgBouncer
  // keeps for it.
  const Lines backend = QueryUri(uri, "SELECT pid FROM pg_stat_activity WHERE usename = current_user"
                                      " AND pid <> pg_backend_pid() LIMIT 1");
  ASSERT_EQ(backend.size(), 1u);
  const std::string statistics = "SELECT stats_reset FROM pg_stat_bgwriter";
  const Lines before = QueryUri(uri, statistics);
  ASSERT_EQ(::kill(std::stoi(backend[0]), SIGKILL), 0);
  // Crash recovery begins the statistics anew; connections are refused
  // until it is over.
  ASSERT_TRUE(testing::Await([&] {
    try {
      return QueryUri(uri, statistics) != before;
    } catch (const std::exception&) {
      return false;
    }
  }));
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class PoolServerCrashTest : public ::testing::TestWithParam<Case> {};

TEST_P(PoolServerCrashTest, NoBlockReportedStoredIsMissing) {
  QUORVANE_NEED_PRIVATE_SERVER();
  if (!testing::PrivatePooler::Available()) {
    if (testing::PostgresRequired()) FAIL() << "no PgBouncer to start one of the test's own";
    GTEST_SKIP() << "no PgBouncer";
  }
  const Case& c = GetParam();
  const testing::PrivateServer server;
  // The server writes asynchronous commits to its log only now and then,
  // so that a crash soon after them loses them: without that the fault
  // this test looks for may not show, though the test still passes.
  server.Configure("wal_writer_delay", "10s");
  std::string schema = kPostgresCourseDatabaseSchema;
  if (c.row_by_row) {
    schema += R"(; CREATE DOMAIN course_id AS text; ALTER TABLE "ModuleNames" ALTER COLUMN "CourseID" TYPE course_id)";
  }
  const std::string direct = server.CreateDatabase("courses");
  testing::ExecUri(direct, schema);
  const testing::PrivatePooler pooler(server);
  const std::string uri = c.pooled ? pooler.Uri("courses") : direct;

  testing::TempDir dir;
  const std::string first = testing::CoursePairs(0, kPairsFirst, kModules);
  const std::string second = testing::CoursePairs(kPairsFirst, kPairsSecond, kModules);
  const std::string after = testing::CoursePairs(kPairsFirst + kPairsSecond, kPairsAfter, kModules);
  testing::FifoInput input(dir.Path("defs.fifo"));
  testing::ChildProgram load(QUORVANE_BINARY, {input.Path(), uri});
  // Each part is committed once the load has read it and waits for more:
  // the first batch after the run's first block commits durably, the
  // second part's commits are not durable.
  const std::string courses = R"(SELECT count(*) FROM "Course")";
  for (const auto& [part, stored] : {std::pair{first, kPairsFirst}, std::pair{second, kPairsFirst + kPairsSecond}}) {
    ASSERT_TRUE(input.Write(part, load));
    ASSERT_TRUE(testing::Await([&] { return QueryUri(direct, courses) == Lines{std::to_string(stored)}; }));
  }
  ASSERT_NO_FATAL_FAILURE(CrashServer(server, direct, c.crash));
  ASSERT_TRUE(input.Write(after, load));
  input.Close();
  ASSERT_TRUE(testing::Await([&] { return !load.Running(); }));
  const testing::ProgramResult result = load.Wait();

  const Lines missing = ReportedAndMissing(result.ErrLines(), first + second + after, direct);
  EXPECT_EQ(missing, Lines{}) << OtherTexts(result.ErrLines());
  EXPECT_EQ(result.exit_code, 0) << OtherTexts(result.ErrLines());
  EXPECT_TRUE(Contains(result.err, "blocks not yet known to be durable are stored again."))
      << OtherTexts(result.ErrLines());
  EXPECT_FALSE(Contains(result.err, "FALSE")) << OtherTexts(result.ErrLines());
  EXPECT_FALSE(Contains(result.err, server.Password()));

  // Every row once: what a clean run stores.
  const std::string reference = server.CreateDatabase("reference");
  testing::ExecUri(reference, schema);
  testing::TempDir files;
  const std::string whole = files.Write("whole.txt", first + second + after);
  ASSERT_EQ(testing::RunProgram(QUORVANE_BINARY, {whole, reference}).exit_code, 0);
  EXPECT_EQ(PostgresCourseRows(direct), PostgresCourseRows(reference));
}

INSTANTIATE_TEST_SUITE_P(Routes, PoolServerCrashTest,
                         ::testing::Values(Case{"ThroughPgBouncer", true, false, Crash::kImmediateStop},
                                           Case{"ThroughPgBouncerRowByRow", true, true, Crash::kImmediateStop},
                                           Case{"ThroughPgBouncerProcessKilled", true, false,
                                                Crash::kServerProcessKilled},
                                           Case{"ThroughPgBouncerRowByRowProcessKilled", true, true,
                                                Crash::kServerProcessKilled},
                                           Case{"Directly", false, false, Crash::kImmediateStop},
                                           Case{"DirectlyRowByRow", false, true, Crash::kImmediateStop},
                                           Case{"DirectlyProcessKilled", false, false, Crash::kServerProcessKilled}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane
