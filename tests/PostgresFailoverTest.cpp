// The primary stops in the middle of a load and a standby is promoted: the
// load connects again to the new primary, through a URI with both hosts and
// target_session_attrs=read-write, stores again what the primary may not
// have passed on, and ends with every row stored once and nothing named. A
// server that stays away longer than the wait costs the blocks it names.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <iterator>
#include <thread>

#include "PostgresCourseDatabaseSchema.h"
#include "app/LoadFile.h"
#include "definition/FileSources.h"
#include "support/LoadFiles.h"
#include "support/PostgresFixture.h"
#include "support/PrivateServer.h"
#include "support/Recorders.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::PostgresCourseRows;
using testing::PrivateServer;
using testing::QueryUri;
using Lines = std::vector<std::string>;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t Courses(const std::string& uri) { return std::stoul(QueryUri(uri, R"(SELECT count(*) FROM "Course")").at(0)); }

// Waits until `done`, giving up after a minute: the load may be slow, never
// that slow.
void AwaitUntil(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Both hosts, the primary first; libpq takes the one that writes.
std::string BothHosts(const PrivateServer& primary, const PrivateServer& standby) {
  return "postgresql://quorvane:" + primary.Password() + "@" + primary.HostPort() + "," + standby.HostPort() +
         "/courses?target_session_attrs=read-write";
}

// The texts other than the blocks' "Found ...", for a failure's message.
std::string OtherTexts(const Lines& texts) {
  std::string other;
  for (const std::string& text : texts) {
    if (!text.starts_with("Found ") && other.size() < 3000) other += text + "\n";
  }
  return other;
}

// The rows of `expected` that `rows` lacks, and those it has beyond them.
std::string Differences(const Lines& rows, const Lines& expected) {
  Lines missing;
  Lines extra;
  std::set_difference(expected.begin(), expected.end(), rows.begin(), rows.end(), std::back_inserter(missing));
  std::set_difference(rows.begin(), rows.end(), expected.begin(), expected.end(), std::back_inserter(extra));
  std::string text = std::to_string(missing.size()) + " missing, " + std::to_string(extra.size()) + " extra:";
  for (const Lines* list : {&missing, &extra}) {
    for (std::size_t i = 0; i < list->size() && i < 5; ++i) text += " " + (*list)[i];
  }
  return text;
}

std::string ConnectedAgain(const PrivateServer& server) {
  return " at the PostgreSQL server " + server.HostPort() + " after the connection broke;";
}

// A primary with the course tables, and a hot standby of it.
struct Pair {
  Pair() { testing::ExecUri(primary.CreateDatabase("courses"), kPostgresCourseDatabaseSchema); }
  PrivateServer primary;
  PrivateServer standby{PrivateServer::StandbyOf{primary}};
};

// The program, as a user runs it: the primary stopped either way once part
// of the file is stored, the standby promoted at once.
TEST(PostgresFailoverTest, LoadGoesOnAtThePromotedStandbyAndEndsWithEveryRowOnce) {
  QUORVANE_NEED_PRIVATE_SERVER();
  constexpr int kPairs = 6000;
  testing::TempDir dir;
  const std::string definitions = dir.Write("defs.txt", testing::CoursePairs(0, kPairs, 4));
  for (const std::string mode : {"fast", "immediate"}) {
    SCOPED_TRACE(mode);
    Pair servers;
    const std::string uri = BothHosts(servers.primary, servers.standby);
    testing::ChildProgram load(QUORVANE_BINARY, {definitions, uri});
    const std::string primary = servers.primary.Uri("courses");
    AwaitUntil([&] { return Courses(primary) >= 500; });
    const std::size_t stored_before = Courses(primary);
    servers.primary.Stop(mode);
    servers.standby.Promote();
    // A load that still runs after this long hangs: it is killed, and fails.
    std::atomic<bool> ended = false;
    std::thread watchdog([&] {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (!ended && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!ended) load.Kill(SIGKILL);
    });
    const auto result = load.Wait();
    ended = true;
    watchdog.join();
    ASSERT_LT(stored_before, static_cast<std::size_t>(kPairs)) << "the load ended before the primary stopped";

    EXPECT_EQ(result.exit_code, 0) << OtherTexts(result.ErrLines());
    EXPECT_TRUE(Contains(result.err, ConnectedAgain(servers.standby))) << result.err.substr(0, 3000);
    EXPECT_FALSE(Contains(result.err, "FALSE")) << result.err.substr(0, 3000);
    EXPECT_FALSE(Contains(result.err, "(block of line ")) << result.err.substr(0, 3000);
    EXPECT_FALSE(Contains(result.err, servers.primary.Password()));
    const std::string reference = servers.standby.CreateDatabase("reference");
    testing::ExecUri(reference, kPostgresCourseDatabaseSchema);
    ASSERT_EQ(testing::RunProgram(QUORVANE_BINARY, {definitions, reference}).exit_code, 0);
    EXPECT_EQ(Differences(PostgresCourseRows(servers.standby.Uri("courses")), PostgresCourseRows(reference)),
              "0 missing, 0 extra:");
  }
}

// An asynchronous standby that stopped receiving while the primary went on:
// promoted, it lacks the blocks after that. Every block since the last
// durable commit is stored again; with no durable commit before the end of
// the run, that is every block, whatever the machine's speed.
TEST(PostgresFailoverTest, BlocksThatThePromotedStandbyNeverReceivedAreStoredAgain) {
  QUORVANE_NEED_PRIVATE_SERVER();
  constexpr int kPairs = 20000;
  const std::string definitions = testing::CoursePairs(0, kPairs, 2);
  Pair servers;
  const std::string primary = servers.primary.Uri("courses");
  const std::string standby = servers.standby.Uri("courses");
  std::size_t received = 0;
  std::size_t stored_before = 0;
  std::thread failover([&] {
    AwaitUntil([&] { return Courses(primary) >= 1000; });
    servers.standby.Configure("primary_conninfo", "");
    AwaitUntil([&] { return QueryUri(standby, "SELECT count(*) FROM pg_stat_wal_receiver") == Lines{"0"}; });
    received = Courses(standby);
    AwaitUntil([&] { return Courses(primary) >= received + 2000; });
    stored_before = Courses(primary);
    servers.primary.Stop("immediate");
    servers.standby.Promote();
  });
  DatabaseSettings settings;
  settings.session.batch_duration = std::chrono::minutes(10);
  testing::CapturingChannel channel;
  const LoadOutcome outcome = LoadDefinitionFile(MakeMemorySource(definitions), BothHosts(servers.primary, servers.standby),
                                                 channel, settings);
  failover.join();
  ASSERT_LT(stored_before, static_cast<std::size_t>(kPairs)) << "the load ended before the primary stopped";
  ASSERT_LT(received, stored_before) << "the standby had every block";

  EXPECT_FALSE(outcome.rows_lost) << OtherTexts(channel.texts);
  EXPECT_EQ(std::count_if(channel.texts.begin(), channel.texts.end(),
                          [&](const std::string& text) { return Contains(text, ConnectedAgain(servers.standby)); }),
            1);
  for (const std::string& text : channel.texts) ASSERT_FALSE(Contains(text, "FALSE")) << text;
  const std::string reference = servers.standby.CreateDatabase("reference");
  testing::ExecUri(reference, kPostgresCourseDatabaseSchema);
  testing::CapturingChannel ignored;
  LoadDefinitionFile(MakeMemorySource(definitions), reference, ignored);
  EXPECT_EQ(Differences(PostgresCourseRows(standby), PostgresCourseRows(reference)), "0 missing, 0 extra:");
}

// The wait shortened to two seconds: the blocks that the break cost are
// named, as are those after it, and a rerun once the server is back stores
// them.
TEST(PostgresFailoverTest, ServerThatStaysAwayLongerThanTheWaitCostsTheBlocksItNames) {
  QUORVANE_NEED_PRIVATE_SERVER();
  constexpr int kPairs = 6000;
  const std::string definitions = testing::CoursePairs(0, kPairs, 4);
  const PrivateServer server;
  const std::string uri = server.CreateDatabase("courses");
  testing::ExecUri(uri, kPostgresCourseDatabaseSchema);
  // Before the stop: the connection cannot break earlier.
  std::chrono::steady_clock::time_point stopping;
  std::size_t stored_before = 0;
  std::thread stop([&] {
    AwaitUntil([&] { return Courses(uri) >= 500; });
    stored_before = Courses(uri);
    stopping = std::chrono::steady_clock::now();
    server.Stop("immediate");
  });
  DatabaseSettings settings;
  settings.reconnect_wait = std::chrono::seconds(2);
  testing::CapturingChannel channel;
  const LoadOutcome outcome = LoadDefinitionFile(MakeMemorySource(definitions), uri, channel, settings);
  const auto ended = std::chrono::steady_clock::now();
  stop.join();
  ASSERT_LT(stored_before, static_cast<std::size_t>(kPairs)) << "the load ended before the server stopped";

  EXPECT_TRUE(outcome.rows_lost);
  // It waited for the server before it gave up. A stopped server refuses
  // at once, so what follows is the wait, one connect attempt per reopen
  // delay while the rest of the file fails (well under a second here), and
  // a minute is room for a machine many times slower.
  EXPECT_GE(ended - stopping, settings.reconnect_wait);
  EXPECT_LT(ended - stopping, std::chrono::minutes(1));
  const auto named = std::count_if(channel.texts.begin(), channel.texts.end(),
                                   [](const std::string& text) { return Contains(text, "(block of line "); });
  EXPECT_GT(named, 0);
  for (const std::string& text : channel.texts) ASSERT_FALSE(Contains(text, "Connected again")) << text;

  server.Start();
  testing::CapturingChannel again;
  EXPECT_FALSE(LoadDefinitionFile(MakeMemorySource(definitions), uri, again).rows_lost);
  EXPECT_EQ(Courses(uri), static_cast<std::size_t>(kPairs));
}

}  // namespace
}  // namespace quorvane
