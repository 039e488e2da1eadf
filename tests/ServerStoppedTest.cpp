// The PostgreSQL server stops in the middle of a load, cleanly or as in a
// crash: the blocks after that fail with texts, the run ends in bounded time
// with exit code 0, nothing written shows the password, and a rerun once the
// server is back leaves exactly the rows of one clean run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <set>
#include <thread>

#include "PostgresCourseDatabaseSchema.h"
#include "database/engines/CourseDatabases.h"
#include "database/DatabaseError.h"
#include "database/postgres/PostgresConnection.h"
#include "database/postgres/PostgresUri.h"
#include "support/LoadFiles.h"
#include "support/PostgresFixture.h"
#include "support/PrivateServer.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::ChildProgram;
using testing::PostgresCourseRows;
using testing::QueryUri;
using testing::RunProgram;
using Lines = std::vector<std::string>;

constexpr int kPairs = 6000;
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

TEST(ServerStoppedTest, ServerThatStopsAnsweringEndsTheLoadInTime) {
  QUORVANE_NEED_PRIVATE_SERVER();
  testing::TempDir dir;
  const std::string definitions = dir.Write("defs.txt", testing::CoursePairs(0, kPairs, kModules));
  const testing::PrivateServer server;
  const std::string uri = server.CreateDatabase("courses");
  testing::ExecUri(uri, kPostgresCourseDatabaseSchema);
  // What failing the whole file costs on this machine as loaded now: a run
  // in which every block fails at once, its database being absent.
  const auto measured = std::chrono::steady_clock::now();
  RunProgram(QUORVANE_BINARY, {definitions, uri.substr(0, uri.rfind('/') + 1) + "absent"});
  const auto failing = std::chrono::steady_clock::now() - measured;
  // Once the server is silent: one round trip runs into its deadline (the
  // busy timeout, and the engine's 5 s to answer); attempts to connect
  // again go on for the reconnect wait, the last one taking up to
  // kPostgresConnectTimeout past it; then the rest of the file fails, at
  // most `failing` of work, with one connect attempt per reopen delay of it
  // and one more at either end. Twice that is the bound, room for a
  // machine that gets busier than it was while measuring; a load that
  // waits per block takes minutes.
  const DatabaseSettings defaults;
  const auto attempts = failing / defaults.reopen_delay + 3;
  const auto bound = 2 * (defaults.busy_timeout + std::chrono::seconds(5) + defaults.reconnect_wait +
                          attempts * kPostgresConnectTimeout + failing);

  ChildProgram load(QUORVANE_BINARY, {definitions, uri});
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (QueryUri(uri, R"(SELECT count(*) >= 200 FROM "Course")") != Lines{"t"} &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Up, but silent: no answer and no refusal.
  server.SignalAll(SIGSTOP);
  const auto stopped = std::chrono::steady_clock::now();
  std::atomic<bool> ended = false;
  std::thread watchdog([&] {
    while (!ended && std::chrono::steady_clock::now() - stopped < 2 * bound) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) load.Kill(SIGKILL);
  });
  const auto result = load.Wait();
  const auto waited = std::chrono::steady_clock::now() - stopped;
  ended = true;
  watchdog.join();
  server.SignalAll(SIGCONT);
  EXPECT_LT(waited, bound) << "failing the whole file took "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(failing).count() << " ms";
  EXPECT_NE(result.err.find("ProcessCourseDefinition returned FALSE."), std::string::npos);
  const auto rerun = RunProgram(QUORVANE_BINARY, {definitions, uri});
  EXPECT_EQ(rerun.exit_code, 0);
  EXPECT_EQ(rerun.err.find("FALSE"), std::string::npos) << rerun.err.substr(0, 2000);
  EXPECT_EQ(QueryUri(uri, R"(SELECT count(*) FROM "Course")"), Lines{std::to_string(kPairs)});
}

TEST(ServerStoppedTest, RemainingBlocksFailThenARerunCompletesTheLoad) {
  QUORVANE_NEED_PRIVATE_SERVER();
  testing::TempDir dir;
  const std::string text = testing::CoursePairs(0, kPairs, kModules);
  const std::string definitions = dir.Write("defs.txt", text);
  const std::vector<std::size_t> markers = testing::MarkerLines(text);
  const testing::PrivateServer server;
  const std::string reference = server.CreateDatabase("reference");
  testing::ExecUri(reference, kPostgresCourseDatabaseSchema);
  ASSERT_EQ(RunProgram(QUORVANE_BINARY, {definitions, reference}).exit_code, 0);
  const Lines clean = PostgresCourseRows(reference);
  ASSERT_EQ(clean.size(), kPairs * (2u + kModules));
  // What failing the whole file costs on this machine as loaded now: a run
  // in which every block fails at once, its database being absent.
  const auto measured = std::chrono::steady_clock::now();
  RunProgram(QUORVANE_BINARY, {definitions, reference.substr(0, reference.rfind('/') + 1) + "absent"});
  const auto failing = std::chrono::steady_clock::now() - measured;

  for (const std::string mode : {"fast", "immediate"}) {
    SCOPED_TRACE(mode);
    const std::string uri = server.CreateDatabase(std::string("courses_") + mode);
    testing::ExecUri(uri, kPostgresCourseDatabaseSchema);
    const std::string shown = ShownUri(uri).Text();

    ChildProgram load(QUORVANE_BINARY, {definitions, uri});
    // Stopped once a good part of the file is stored, well before its end.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (QueryUri(uri, R"(SELECT count(*) >= 500 FROM "Course")") != Lines{"t"} &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    server.Stop(mode);
    const auto stopped = std::chrono::steady_clock::now();
    // The load tries to connect again for the reconnect wait (a stopped
    // server refuses at once, but the attempt under way as the wait ends
    // may take up to kPostgresConnectTimeout), then fails the rest of the
    // file, at most `failing` of work. Twice that is the bound, room for a
    // machine that gets busier than it was while measuring; twice the
    // bound, it hangs: it is killed, and fails.
    const auto bound = 2 * (DatabaseSettings().reconnect_wait + kPostgresConnectTimeout + failing);
    std::atomic<bool> ended = false;
    std::thread watchdog([&] {
      while (!ended && std::chrono::steady_clock::now() - stopped < 2 * bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!ended) load.Kill(SIGKILL);
    });
    const auto result = load.Wait();
    const auto after_stop = std::chrono::steady_clock::now() - stopped;
    ended = true;
    watchdog.join();
    EXPECT_LT(after_stop, bound) << "failing the whole file took "
                                 << std::chrono::duration_cast<std::chrono::milliseconds>(failing).count() << " ms";
    EXPECT_EQ(result.exit_code, result.err.find("(block of line ") == std::string::npos ? 0 : 2);
    EXPECT_EQ(result.err.find(server.Password()), std::string::npos) << "the password was written";

    const Blocks blocks = ReadBlocks(result.ErrLines());
    ASSERT_EQ(blocks.errors.size(), markers.size()) << "every block was read and reported";
    const auto first_failed = std::find(blocks.failed.begin(), blocks.failed.end(), true) - blocks.failed.begin();
    ASSERT_LT(first_failed, static_cast<long>(markers.size()) - 1000) << result.err.substr(0, 3000);
    ASSERT_GT(first_failed, 500);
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
    const std::set<std::string> stored_set(stored.begin(), stored.end());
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

    const auto rerun = RunProgram(QUORVANE_BINARY, {definitions, uri});
    EXPECT_EQ(rerun.exit_code, 0);
    EXPECT_EQ(rerun.ErrLines().size(), markers.size()) << rerun.err.substr(0, 3000);
    EXPECT_EQ(PostgresCourseRows(uri), clean);
  }
}

// Exit 0 means every block is durable: a crash at once loses no row. The
// server writes its log to disk on its own only now and then (the long
// wal_writer_delay), so that the run's last commit alone makes the load
// durable.
TEST(ServerStoppedTest, ACrashRightAfterExitZeroLosesNoRow) {
  QUORVANE_NEED_PRIVATE_SERVER();
  constexpr int kCrashPairs = 1500;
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
// cancelled rather than left holding its transaction.
TEST(ServerStoppedTest, CommitThatASynchronousStandbyNeverConfirmsIsNamedAndCancelled) {
  QUORVANE_NEED_PRIVATE_SERVER();
  testing::TempDir dir;
  const std::string definitions = dir.Write("defs.txt", testing::CoursePairs(0, 20, 2));
  const testing::PrivateServer server;
  const std::string uri = server.CreateDatabase("courses");
  testing::ExecUri(uri, kPostgresCourseDatabaseSchema);
  server.Configure("synchronous_standby_names", "nobody");
  const auto result = RunProgram(QUORVANE_BINARY, {definitions, uri});
  EXPECT_NE(result.err.find("did not confirm the commit in time; it may be waiting for a synchronous standby"),
            std::string::npos)
      << result.err.substr(0, 2000);
  // The cancel goes from the next connection; the backend then ends its
  // wait at once. Ample time for a busy machine to get there.
  const std::string waiting = "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'SyncRep'";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (QueryUri(uri, waiting) != Lines{"0"} && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(QueryUri(uri, waiting), Lines{"0"});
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

  const auto engine = OpenCourseDatabaseToRead(uri, std::chrono::seconds(1));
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
    // The busy timeout and the answer timeout: one round trip's deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(20));
  }
  TransactionGuard transaction(*engine);
  auto cursor = engine->Scan(originals, {});
  int rows = 0;
  while (cursor->Next(row)) ++rows;
  EXPECT_EQ(rows, 25001);
}

}  // namespace
}  // namespace quorvane
