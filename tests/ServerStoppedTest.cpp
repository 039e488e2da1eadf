// The PostgreSQL server stops or goes silent in the middle of a load, at a
// point that the test chooses: the blocks after that fail with texts once
// the load has waited for the server as long as its settings say, nothing
// written shows the password, and a rerun once the server is back leaves
// exactly the rows of one clean run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <numeric>
#include <set>

#include "PostgresCourseDatabaseSchema.h"
#include "app/LoadFile.h"
#include "database/open/CourseDatabases.h"
#include "database/DatabaseError.h"
#include "database/postgres/PostgresConnection.h"
#include "database/postgres/PostgresUri.h"
#include "definition/FileSources.h"
#include "support/Await.h"
#include "support/HeldInput.h"
#include "support/LoadFiles.h"
#include "support/ManualClock.h"
#include "support/PostgresFixture.h"
#include "support/PrivateServer.h"
#include "support/Recorders.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::ChildProgram;
using testing::PostgresCourseRows;
using testing::QueryUri;
using testing::RunProgram;
using Lines = std::vector<std::string>;

constexpr int kModules = 4;

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// What a run wrote, block by block (in file order), and its other texts.
struct Blocks {
  std::vector<Lines> errors;          // per block: the texts between "Found" and the block's end
  std::vector<bool> failed;           // per block: "returned FALSE." ended it
  std::vector<std::size_t> lost_from;  // lines of the blocks that a loss names: "(block of line N)"
};

Blocks ReadBlocks(const Lines& texts) {
  Blocks blocks;
  const std::string loss = "(block of line ";
  for (const std::string& text : texts) {
    if (text == "Found Original Course definition." || text == "Found Course definition.") {
      blocks.errors.emplace_back();
      blocks.failed.push_back(false);
    } else if (const std::size_t at = text.find(loss); at != std::string::npos) {
      blocks.lost_from.push_back(std::stoul(text.substr(at + loss.size())));
    } else if (text == "ProcessOriginalCourseDefinition returned FALSE." ||
               text == "ProcessCourseDefinition returned FALSE.") {
      blocks.failed.back() = true;
    } else if (!blocks.errors.empty()) {
      blocks.errors.back().push_back(text);
    }
  }
  return blocks;
}

std::size_t Courses(const std::string& uri) {
  return std::stoul(QueryUri(uri, R"(SELECT count(*) FROM "Course")").at(0));
}

// The program with its defaults, reading a pipe that the test holds open:
// the server goes silent once the first part is stored and the load waits
// for more; then the rest comes.
TEST(ServerStoppedTest, ServerThatStopsAnsweringEndsTheLoadInTime) {
  QUORVANE_NEED_PRIVATE_SERVER();
  constexpr int kBefore = 200;
  constexpr int kAfter = 20;
  const std::string before = testing::CoursePairs(0, kBefore, kModules);
  const std::string after = testing::CoursePairs(kBefore, kAfter, kModules);
  testing::TempDir dir;
  const testing::PrivateServer server;
  const std::string uri = server.CreateDatabase("courses");
  testing::ExecUri(uri, kPostgresCourseDatabaseSchema);
  testing::FifoInput input(dir.Path("defs.fifo"));
  ChildProgram load(QUORVANE_BINARY, {input.Path(), uri});
  ASSERT_TRUE(input.Write(before, load));
  // It commits what it has read before it waits for more.
  ASSERT_TRUE(testing::Await([&] { return Courses(uri) == kBefore || !load.Running(); }));
  ASSERT_EQ(Courses(uri), static_cast<std::size_t>(kBefore)) << load.ErrSoFar().substr(0, 2000);
  // Up, but silent: no answer and no refusal.
  server.SignalAll(SIGSTOP);
  const auto rest_sent = std::chrono::steady_clock::now();
  EXPECT_TRUE(input.Write(after, load));
  input.Close();
  // A load that still runs after kHangBound hangs: it is killed, and fails.
  if (!testing::Await([&] { return !load.Running(); })) load.Kill(SIGKILL);
  const auto result = load.Wait();
  const auto waited = std::chrono::steady_clock::now() - rest_sent;
  server.SignalAll(SIGCONT);
  // The rest goes in one round trip, which runs into its deadline: the
  // busy timeout and the engine's 5 s to answer (kAnswerTimeout). Attempts
  // to connect again go on for the reconnect wait, each up to
  // kPostgresConnectTimeout, the last one ending up to that past the wait;
  // then the rest of the file fails at once. Twice that is the bound: a
  // load that waited a deadline or a connect timeout for each of the rest's
  // blocks would take minutes.
  const DatabaseSettings defaults;
  const auto deadline = defaults.busy_timeout + std::chrono::seconds(5);
  EXPECT_GE(waited, deadline + defaults.reconnect_wait);
  EXPECT_LT(waited, 2 * (deadline + defaults.reconnect_wait + kPostgresConnectTimeout));
  EXPECT_NE(result.err.find("ProcessCourseDefinition returned FALSE."), std::string::npos);
  EXPECT_EQ(result.exit_code, result.err.find("(block of line ") == std::string::npos ? 0 : 2);
  const auto rerun = RunProgram(QUORVANE_BINARY, {dir.Write("defs.txt", before + after), uri});
  EXPECT_EQ(rerun.exit_code, 0);
  EXPECT_EQ(rerun.err.find("FALSE"), std::string::npos) << rerun.err.substr(0, 2000);
  EXPECT_EQ(Courses(uri), static_cast<std::size_t>(kBefore + kAfter));
}

// The server stops, cleanly or as in a crash, once the first part is
// stored: the load tries to connect again for the reconnect wait, and then
// every block after the stop fails. Timed on a clock the test drives: the
// stopped server refuses at once, and the pauses between attempts pass
// without waiting.
TEST(ServerStoppedTest, RemainingBlocksFailThenARerunCompletesTheLoad) {
  QUORVANE_NEED_PRIVATE_SERVER();
  constexpr int kBefore = 200;
  constexpr int kAfter = 20;
  const std::vector<std::string> parts = {testing::CoursePairs(0, kBefore, kModules),
                                          testing::CoursePairs(kBefore, kAfter, kModules)};
  const std::string text = parts[0] + parts[1];
  const std::vector<std::size_t> markers = testing::MarkerLines(text);
  const testing::PrivateServer server;
  const std::string reference = server.CreateDatabase("reference");
  testing::ExecUri(reference, kPostgresCourseDatabaseSchema);
  testing::CapturingChannel ignored;
  ASSERT_FALSE(LoadDefinitionFile(MakeMemorySource(text), reference, ignored).rows_lost);
  const Lines clean = PostgresCourseRows(reference);
  ASSERT_EQ(clean.size(), (kBefore + kAfter) * (2u + kModules));

  for (const std::string mode : {"fast", "immediate"}) {
    SCOPED_TRACE(mode);
    const std::string uri = server.CreateDatabase(std::string("courses_") + mode);
    testing::ExecUri(uri, kPostgresCourseDatabaseSchema);
    const std::string shown = ShownUri(uri).Text();
    testing::ManualClock clock;
    DatabaseSettings settings;
    settings.clock = &clock;
    const auto before_part = [&](std::size_t) {
      EXPECT_EQ(Courses(uri), static_cast<std::size_t>(kBefore));
      server.Stop(mode);
      clock.TakeSleeps();
    };
    testing::CapturingChannel channel;
    const LoadOutcome outcome =
        LoadDefinitionFile(std::make_unique<testing::PausingSource>(parts, before_part), uri, channel, settings);
    // The load met the break after the stop and paused between attempts
    // for the whole reconnect wait, once: the rest of the file then fails
    // at once.
    const std::vector<Clock::Duration> pauses = clock.TakeSleeps();
    EXPECT_EQ(std::accumulate(pauses.begin(), pauses.end(), Clock::Duration::zero()), settings.reconnect_wait);
    bool named = false;
    for (const std::string& text : channel.texts) {
      named = named || text.find("(block of line ") != std::string::npos;
      ASSERT_EQ(text.find(server.Password()), std::string::npos) << "the password was written";
    }
    EXPECT_EQ(outcome.rows_lost, named);

    const Blocks blocks = ReadBlocks(channel.texts);
    ASSERT_EQ(blocks.errors.size(), markers.size()) << "every block was read and reported";
    const auto first_failed = std::find(blocks.failed.begin(), blocks.failed.end(), true) - blocks.failed.begin();
    ASSERT_EQ(first_failed, 2 * kBefore) << "the first block after the stop";
    for (std::size_t block = 0; block < markers.size(); ++block) {
      SCOPED_TRACE("block at line " + std::to_string(markers[block]));
      // The server stays down: every block from the first failure on fails.
      EXPECT_EQ(blocks.failed[block], static_cast<long>(block) >= first_failed);
      if (!blocks.failed[block]) {
        EXPECT_EQ(blocks.errors[block], Lines{});
        continue;
      }
      // The block that met the stop names the broken connection; the later
      // ones cannot reach the server.
      ASSERT_FALSE(blocks.errors[block].empty());
      for (const std::string& error : blocks.errors[block]) {
        const bool down = StartsWith(error, "Cannot open course database " + shown + ": ");
        if (static_cast<long>(block) > first_failed + 1) {
          EXPECT_TRUE(down) << error;
        } else {
          EXPECT_TRUE(down || error.find("terminating connection") != std::string::npos ||
                      error.find("they may or may not be stored") != std::string::npos ||
                      error.find("server closed the connection") != std::string::npos)
              << error;
        }
      }
      if (HasFailure()) break;
    }

    server.Start();
    // What the load reported as stored is there, unless it wrote that the
    // server lost it; and no block is there in part.
    const Lines stored = PostgresCourseRows(uri);
    const std::set<std::string> clean_set(clean.begin(), clean.end());
    for (const std::string& row : stored) ASSERT_TRUE(clean_set.count(row)) << "stored wrongly: " << row;
    const std::size_t lost_from =
        blocks.lost_from.empty() ? markers.back() + 1 : *std::min_element(blocks.lost_from.begin(), blocks.lost_from.end());
    const Lines ids = QueryUri(uri, R"(SELECT "OriginalCourseID" FROM "OriginalCourse" UNION ALL)"
                                    R"( SELECT "CourseID" FROM "Course")");
    const std::set<std::string> stored_ids(ids.begin(), ids.end());
    for (std::size_t block = 0; block < markers.size() && markers[block] < lost_from; ++block) {
      if (blocks.failed[block]) continue;
      // The file holds original course OCnnnnn, then course Cnnnnn.
      const std::string number = std::to_string(block / 2);
      const std::string id = (block % 2 == 0 ? "OC" : "C") + std::string(5 - number.size(), '0') + number;
      EXPECT_TRUE(stored_ids.count(id)) << id << " was reported stored and is not there";
    }
    EXPECT_EQ(QueryUri(uri, R"(SELECT count(*) FROM "Course" c WHERE (SELECT count(*) FROM "ModuleNames" m)"
                            R"( WHERE m."CourseID" = c."CourseID") <> )" + std::to_string(kModules)),
              Lines{"0"});

    testing::CapturingChannel rerun;
    EXPECT_FALSE(LoadDefinitionFile(MakeMemorySource(text), uri, rerun).rows_lost);
    EXPECT_EQ(rerun.texts.size(), markers.size()) << "only the blocks' own texts";
    EXPECT_EQ(PostgresCourseRows(uri), clean);
  }
}

// Exit 0 means every block is durable: a crash at once loses no row. The
// server writes its log to disk on its own only now and then (the long
// wal_writer_delay), so that the run's last commit alone makes the load
// durable.
TEST(ServerStoppedTest, ACrashRightAfterExitZeroLosesNoRow) {
  QUORVANE_NEED_PRIVATE_SERVER();
  constexpr int kCrashPairs = 500;
  testing::TempDir dir;
  const std::string first = dir.Write("first.txt", testing::CoursePairs(0, kCrashPairs, kModules));
  const std::string both = dir.Write("both.txt", testing::CoursePairs(0, 2 * kCrashPairs, kModules));
  const testing::PrivateServer server;
  server.Configure("wal_writer_delay", "10s");
  const std::string uri = server.CreateDatabase("courses");
  testing::ExecUri(uri, kPostgresCourseDatabaseSchema);
  // The second load stores its second half only.
  for (const auto& [file, pairs] : {std::pair{first, kCrashPairs}, std::pair{both, 2 * kCrashPairs}}) {
    const auto result = RunProgram(QUORVANE_BINARY, {file, uri});
    ASSERT_EQ(result.exit_code, 0) << result.err.substr(0, 2000);
    server.Stop("immediate");
    server.Start();
    EXPECT_EQ(QueryUri(uri, R"(SELECT (SELECT count(*) FROM "OriginalCourse") + (SELECT count(*) FROM "Course"))"
                            R"( + (SELECT count(*) FROM "ModuleNames"))"),
              Lines{std::to_string(pairs * (2 + kModules))});
  }
}

// A synchronous standby that is down: the server writes each durable commit
// but does not confirm it. The text says so, and the waiting backend is
// cancelled rather than left holding its transaction. The busy timeout is
// short, so that the commit's deadline is about the engine's answer
// timeout alone.
TEST(ServerStoppedTest, CommitThatASynchronousStandbyNeverConfirmsIsNamedAndCancelled) {
  QUORVANE_NEED_PRIVATE_SERVER();
  const testing::PrivateServer server;
  const std::string uri = server.CreateDatabase("courses");
  testing::ExecUri(uri, kPostgresCourseDatabaseSchema);
  server.Configure("synchronous_standby_names", "nobody");
  DatabaseSettings settings;
  settings.busy_timeout = std::chrono::milliseconds(100);
  testing::CapturingChannel channel;
  LoadDefinitionFile(MakeMemorySource(testing::CoursePairs(0, 20, 2)), uri, channel, settings);
  const std::string texts = [&] {
    std::string all;
    for (const std::string& text : channel.texts) all += text + "\n";
    return all;
  }();
  EXPECT_NE(texts.find("did not confirm the commit in time; it may be waiting for a synchronous standby"),
            std::string::npos)
      << texts.substr(0, 2000);
  // The cancel goes from the next connection, or at the end of the run;
  // the backend then ends its wait.
  const std::string waiting = "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'SyncRep'";
  EXPECT_TRUE(testing::Await([&] { return QueryUri(uri, waiting) == Lines{"0"}; }));
}

TEST(ServerStoppedTest, ScanOfAServerThatStopsAnsweringFailsInTimeAndTheNextTransactionConnectsAgain) {
  QUORVANE_NEED_PRIVATE_SERVER();
  const testing::PrivateServer server;
  const std::string uri = server.CreateDatabase("courses");
  testing::ExecUri(uri, kPostgresCourseDatabaseSchema);
  // More rows than one fetch, so that the scan goes back to the server.
  testing::ExecUri(uri, R"(INSERT INTO "OriginalCourse" ("OriginalCourseID"))"
                        R"( SELECT 'O' || n FROM generate_series(100000, 125000) n)");
  constexpr std::string_view kColumns[] = {"[OriginalCourseID]"};
  constexpr SortKey kById[] = {{"[OriginalCourseID]"}};
  const Statement originals{Statement::Kind::kSelect, "[OriginalCourse]", kColumns, {}, kById};

  const std::chrono::milliseconds busy_timeout{100};
  const auto engine = OpenCourseDatabaseToRead(uri, busy_timeout);
  std::vector<ColumnText> row;
  {
    TransactionGuard transaction(*engine);
    auto cursor = engine->Scan(originals, {});
    ASSERT_TRUE(cursor->Next(row));
    server.SignalAll(SIGSTOP);
    const auto stopped = std::chrono::steady_clock::now();
    try {
      while (cursor->Next(row)) {
      }
      ADD_FAILURE() << "the scan ended without its rows";
    } catch (const DatabaseError& error) {
      EXPECT_EQ(error.GetKind(), DatabaseError::Kind::kTransactionLost) << error.Description();
      EXPECT_EQ(error.Description().find(server.Password()), std::string::npos);
    }
    server.SignalAll(SIGCONT);
    // One round trip's deadline: the busy timeout and the engine's 5 s to
    // answer (kAnswerTimeout). Three deadlines are the bound, room for a
    // busy machine; a scan that waited a deadline per fetch would take
    // longer, and one without a deadline would hang.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 3 * (busy_timeout + std::chrono::seconds(5)));
  }
  TransactionGuard transaction(*engine);
  auto cursor = engine->Scan(originals, {});
  int rows = 0;
  while (cursor->Next(row)) ++rows;
  EXPECT_EQ(rows, 25001);
}

}  // namespace
}  // namespace quorvane
