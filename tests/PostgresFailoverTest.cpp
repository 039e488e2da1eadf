// The primary stops in the middle of a load and a standby is promoted: the
// load connects again to the new primary, through a URI with both hosts and
// target_session_attrs=read-write, stores again what the primary may not
// have passed on, and ends with every row stored once and nothing named. A
// server that stays away longer than the wait costs the blocks it names.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iterator>
#include <memory>
#include <numeric>

#include "PostgresCourseDatabaseSchema.h"
#include "app/LoadFile.h"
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

using testing::Await;
using testing::PostgresCourseRows;
using testing::PrivateServer;
using testing::QueryUri;
using Lines = std::vector<std::string>;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t Courses(const std::string& uri) { return std::stoul(QueryUri(uri, R"(SELECT count(*) FROM "Course")").at(0)); }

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

// Reached directly, the server that answered is the one connected to.
std::string ConnectedAgain(const PrivateServer& server) {
  return " at the PostgreSQL server " + server.HostPort() + ", which answered as the primary " + server.HostPort() +
         ", after the connection broke;";
}

// `server` once it has the database "courses" with the course tables.
const PrivateServer& WithCourseTables(const PrivateServer& server) {
  testing::ExecUri(server.CreateDatabase("courses"), kPostgresCourseDatabaseSchema);
  return server;
}

// A primary with the course tables, and a hot standby of it made after
// them, which has them from its start.
struct Pair {
  PrivateServer primary;
  PrivateServer standby{PrivateServer::StandbyOf{WithCourseTables(primary)}};
};

// The texts that name a block as lost: "... (block of line N) ...".
Lines Named(const Lines& texts) {
  Lines named;
  for (const std::string& text : texts) {
    if (Contains(text, "(block of line ")) named.push_back(text);
  }
  return named;
}

// The program, as a user runs it, reading a pipe that the test holds open:
// the primary stopped either way once the first part is stored and the load
// waits for more, the standby promoted; then the rest, which the load
// stores at the promoted standby.
TEST(PostgresFailoverTest, LoadGoesOnAtThePromotedStandbyAndEndsWithEveryRowOnce) {
  QUORVANE_NEED_PRIVATE_SERVER();
  constexpr int kPairs = 800;
  constexpr int kBefore = 300;
  const std::string before = testing::CoursePairs(0, kBefore, 4);
  const std::string after = testing::CoursePairs(kBefore, kPairs - kBefore, 4);
  testing::TempDir dir;
  const std::string definitions = dir.Write("defs.txt", before + after);
  for (const std::string mode : {"fast", "immediate"}) {
    SCOPED_TRACE(mode);
    Pair servers;
    const std::string primary = servers.primary.Uri("courses");
    testing::FifoInput input(dir.Path(mode + ".fifo"));
    testing::ChildProgram load(QUORVANE_BINARY, {input.Path(), BothHosts(servers.primary, servers.standby)});
    ASSERT_TRUE(input.Write(before, load));
    // It commits what it has read before it waits for more.
    ASSERT_TRUE(Await([&] { return Courses(primary) == kBefore || !load.Running(); }));
    ASSERT_EQ(Courses(primary), static_cast<std::size_t>(kBefore)) << load.ErrSoFar().substr(0, 3000);
    servers.primary.Stop(mode);
    servers.standby.Promote();
    EXPECT_TRUE(input.Write(after, load));
    input.Close();
    // A load that still runs after kHangBound hangs: it is killed, and fails.
    if (!Await([&] { return !load.Running(); })) load.Kill(SIGKILL);
    const auto result = load.Wait();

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
// promoted, it lacks the second part of the file. Every block since the
// last durable commit is stored again; with no durable commit before the
// end of the run, that is every block.
TEST(PostgresFailoverTest, BlocksThatThePromotedStandbyNeverReceivedAreStoredAgain) {
  QUORVANE_NEED_PRIVATE_SERVER();
  constexpr int kPart = 500;
  const std::vector<std::string> parts = {testing::CoursePairs(0, kPart, 2), testing::CoursePairs(kPart, kPart, 2),
                                          testing::CoursePairs(2 * kPart, kPart, 2)};
  Pair servers;
  const std::string primary = servers.primary.Uri("courses");
  const std::string standby = servers.standby.Uri("courses");
  std::size_t received = 0;
  const auto before_part = [&](std::size_t part) {
    if (part == 1) {
      // The standby has the first part, then stops receiving.
      ASSERT_TRUE(Await([&] { return Courses(standby) == kPart; }));
      servers.standby.Configure("primary_conninfo", "");
      ASSERT_TRUE(Await([&] { return QueryUri(standby, "SELECT count(*) FROM pg_stat_wal_receiver") == Lines{"0"}; }));
      return;
    }
    EXPECT_EQ(Courses(primary), static_cast<std::size_t>(2 * kPart));
    servers.primary.Stop("immediate");
    servers.standby.Promote();
    received = Courses(standby);
  };
  DatabaseSettings settings;
  settings.session.batch_duration = std::chrono::minutes(10);
  testing::CapturingChannel channel;
  const LoadOutcome outcome = LoadDefinitionFile(std::make_unique<testing::PausingSource>(parts, before_part),
                                                 BothHosts(servers.primary, servers.standby), channel, settings);
  ASSERT_EQ(received, static_cast<std::size_t>(kPart)) << "the promoted standby has the first part alone";

  EXPECT_FALSE(outcome.rows_lost) << OtherTexts(channel.texts);
  EXPECT_EQ(std::count_if(channel.texts.begin(), channel.texts.end(),
                          [&](const std::string& text) { return Contains(text, ConnectedAgain(servers.standby)); }),
            1);
  for (const std::string& text : channel.texts) ASSERT_FALSE(Contains(text, "FALSE")) << text;
  const std::string reference = servers.standby.CreateDatabase("reference");
  testing::ExecUri(reference, kPostgresCourseDatabaseSchema);
  testing::CapturingChannel ignored;
  LoadDefinitionFile(MakeMemorySource(parts[0] + parts[1] + parts[2]), reference, ignored);
  EXPECT_EQ(Differences(PostgresCourseRows(standby), PostgresCourseRows(reference)), "0 missing, 0 extra:");
}

// The server stopped once the first part is stored, and not back within
// the reconnect wait: the blocks that the break cost are named, the rest of
// the file fails, and a rerun once the server is back stores them. Timed on
// a clock the test drives: the stopped server refuses at once, and the
// pauses between attempts pass without waiting.
TEST(PostgresFailoverTest, ServerThatStaysAwayLongerThanTheWaitCostsTheBlocksItNames) {
  QUORVANE_NEED_PRIVATE_SERVER();
  const std::vector<std::string> parts = {testing::CoursePairs(0, 200, 4), testing::CoursePairs(200, 20, 4)};
  const PrivateServer server;
  const std::string uri = server.CreateDatabase("courses");
  testing::ExecUri(uri, kPostgresCourseDatabaseSchema);
  testing::ManualClock clock;
  const auto before_part = [&](std::size_t) {
    EXPECT_EQ(Courses(uri), 200u);
    server.Stop("immediate");
    clock.TakeSleeps();
  };
  DatabaseSettings settings;
  settings.clock = &clock;
  // No commit durable before the end of the run: the break may cost every
  // block of the first part.
  settings.session.batch_duration = std::chrono::minutes(10);
  testing::CapturingChannel channel;
  const LoadOutcome outcome =
      LoadDefinitionFile(std::make_unique<testing::PausingSource>(parts, before_part), uri, channel, settings);

  EXPECT_TRUE(outcome.rows_lost);
  // The load met the break after the stop and paused between attempts for
  // the whole reconnect wait, once, before it gave up; the rest of the file
  // then fails at once.
  const std::vector<Clock::Duration> pauses = clock.TakeSleeps();
  EXPECT_EQ(std::accumulate(pauses.begin(), pauses.end(), Clock::Duration::zero()), settings.reconnect_wait);
  const Lines named = Named(channel.texts);
  const std::vector<std::size_t> markers = testing::MarkerLines(parts[0]);
  ASSERT_EQ(named.size(), markers.size()) << OtherTexts(channel.texts);
  for (std::size_t block = 0; block < markers.size(); ++block) {
    EXPECT_TRUE(Contains(named[block], "(block of line " + std::to_string(markers[block]) + ") may not be stored"))
        << named[block];
  }
  for (const std::string& text : channel.texts) ASSERT_FALSE(Contains(text, "Connected again")) << text;

  server.Start();
  testing::CapturingChannel again;
  EXPECT_FALSE(LoadDefinitionFile(MakeMemorySource(parts[0] + parts[1]), uri, again).rows_lost);
  EXPECT_EQ(Courses(uri), 220u);
}

}  // namespace
}  // namespace quorvane
