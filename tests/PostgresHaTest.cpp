// PostgreSQL as high availability runs it, each fault where the test puts
// it: a proxy that still sends to the old primary, now a standby, after a
// switchover; a server that turns read-only; a network partition and a
// stopped backend in the middle of a batch, each holding the batch's row
// locks; a synchronous standby that is down; a full disk. The writable
// primary is found again within the reconnect wait, and every fault that
// the load cannot get past ends it in a bounded time, its blocks named.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <numeric>
#include <ostream>
#include <set>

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
#include "support/TcpProxy.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::Await;
using testing::ChildProgram;
using testing::PostgresCourseRows;
using testing::PrivateServer;
using testing::QueryUri;
using testing::TcpProxy;
using Lines = std::vector<std::string>;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t Courses(const std::string& uri) { return std::stoul(QueryUri(uri, R"(SELECT count(*) FROM "Course")").at(0)); }

std::size_t Count(const Lines& lines, const std::string& part) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return Contains(line, part); }));
}

std::size_t Failed(const Lines& lines) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line == "ProcessOriginalCourseDefinition returned FALSE." || line == "ProcessCourseDefinition returned FALSE.";
  }));
}

// The texts other than the blocks' "Found ...", for a failure's message.
std::string OtherTexts(const Lines& texts) {
  std::string other;
  for (const std::string& text : texts) {
    if (!text.starts_with("Found ") && other.size() < 3000) other += text + "\n";
  }
  return other;
}

const PrivateServer& WithCourseTables(const PrivateServer& server) {
  testing::ExecUri(server.CreateDatabase("courses"), kPostgresCourseDatabaseSchema);
  return server;
}

// The rows that a clean load of `text` stores, loaded on `server`.
Lines CleanRows(const PrivateServer& server, const std::string& text) {
  const std::string reference = server.CreateDatabase("reference");
  testing::ExecUri(reference, kPostgresCourseDatabaseSchema);
  testing::CapturingChannel ignored;
  LoadDefinitionFile(MakeMemorySource(text), reference, ignored);
  return PostgresCourseRows(reference);
}

// `server`'s database "courses" through `proxy`.
std::string Through(const TcpProxy& proxy, const PrivateServer& server) {
  return "postgresql://quorvane:" + server.Password() + "@127.0.0.1:" + std::to_string(proxy.Port()) + "/courses";
}

// The load's own backend, as pg_stat_activity shows it (its default
// application_name), where it is `state`.
std::string LoadBackendWhere(const std::string& uri, const std::string& state) {
  const Lines pids = QueryUri(uri, "SELECT pid FROM pg_stat_activity WHERE application_name = 'quorvane' AND " + state);
  return pids.size() == 1 ? pids[0] : std::string();
}

// A switchover as Patroni makes it, behind a proxy whose health check has
// not yet seen it (HAProxy keeps the old primary up for some seconds): the
// primary stops cleanly, the standby is promoted, the old primary follows
// it as a standby, and the proxy still sends every new connection there
// until the load has met it read-only several times. The program, as a user
// runs it, reading a pipe that the test holds: the switchover once the
// first part is stored and the load waits for more.
TEST(PostgresHaTest, ProxyThatStillSendsToTheOldPrimaryAfterASwitchoverCostsNothing) {
  QUORVANE_NEED_PRIVATE_SERVER();
  const std::string before = testing::CoursePairs(0, 300, 4);
  const std::string after = testing::CoursePairs(300, 300, 4);
  testing::TempDir dir;
  const PrivateServer primary;
  const PrivateServer standby(PrivateServer::StandbyOf{WithCourseTables(primary)});
  TcpProxy proxy(testing::PortOf(primary.HostPort()));
  testing::FifoInput input(dir.Path("defs.fifo"));
  ChildProgram load(QUORVANE_BINARY, {input.Path(), Through(proxy, primary)});
  ASSERT_TRUE(input.Write(before, load));
  ASSERT_TRUE(Await([&] { return Courses(primary.Uri("courses")) == 300 || !load.Running(); }));

  primary.Stop("fast");
  standby.Promote();
  primary.StartAsStandbyOf(standby);
  ASSERT_EQ(QueryUri(primary.Uri("courses"), "SELECT pg_is_in_recovery()"), Lines{"t"});
  const std::size_t taken = proxy.Taken();
  EXPECT_TRUE(input.Write(after, load));
  input.Close();
  // The load reached the old primary again and again, and went on trying.
  ASSERT_TRUE(Await([&] { return proxy.Taken() >= taken + 3 || !load.Running(); }));
  EXPECT_TRUE(load.Running());
  proxy.SendTo(testing::PortOf(standby.HostPort()));
  if (!Await([&] { return !load.Running(); })) load.Kill(SIGKILL);
  const auto result = load.Wait();

  const Lines texts = result.ErrLines();
  EXPECT_EQ(result.exit_code, 0) << OtherTexts(texts);
  EXPECT_EQ(Failed(texts), 0u) << OtherTexts(texts);
  EXPECT_EQ(Count(texts, "(block of line "), 0u) << OtherTexts(texts);
  // The proxy is named, and the server behind it that answered.
  EXPECT_EQ(Count(texts, "at the PostgreSQL server 127.0.0.1:" + std::to_string(proxy.Port()) +
                             ", which answered as the primary " + standby.HostPort() + ", after the connection broke;"),
            1u)
      << OtherTexts(texts);
  EXPECT_EQ(PostgresCourseRows(standby.Uri("courses")), CleanRows(standby, before + after));
}

// A server that turns read-only under the load (here by
// default_transaction_read_only, which a reload gives every session): its
// first refusal to write is a break, and every new connection that finds it
// read-only one more attempt, until it writes again or the reconnect wait
// is over. Timed on a clock the test drives.
TEST(PostgresHaTest, ServerThatTurnsReadOnlyIsTriedAgainUntilItWritesOrTheWaitIsOver) {
  QUORVANE_NEED_PRIVATE_SERVER();
  const PrivateServer server;
  // The test's own statements stay writable.
  server.AdminExec("ALTER ROLE postgres SET default_transaction_read_only = off");
  const std::vector<std::string> parts = {testing::CoursePairs(0, 200, 2), testing::CoursePairs(200, 200, 2)};
  const Lines clean = CleanRows(server, parts[0] + parts[1]);
  const auto read_only = [&](bool on) {
    server.Configure("default_transaction_read_only", on ? "on" : "off");
    const std::string shown = on ? "on" : "off";
    ASSERT_TRUE(Await([&] { return QueryUri(server.Uri("postgres"), "SHOW default_transaction_read_only") == Lines{shown}; }));
  };
  struct Case {
    const char* name;
    std::size_t writable_after;  // pauses; 0: not within the wait
  };
  for (const Case& c : {Case{"writable again", 3}, Case{"read-only for good", 0}}) {
    SCOPED_TRACE(c.name);
    const std::string uri = WithCourseTables(server).Uri("courses");
    testing::ManualClock clock;
    std::size_t pauses = 0;
    const auto before_part = [&](std::size_t) {
      EXPECT_EQ(Courses(uri), 200u);
      read_only(true);
      clock.TakeSleeps();
      clock.OnSleep([&](Clock::Duration) {
        if (++pauses == c.writable_after) read_only(false);
      });
    };
    DatabaseSettings settings;
    settings.clock = &clock;
    testing::CapturingChannel channel;
    const LoadOutcome outcome =
        LoadDefinitionFile(std::make_unique<testing::PausingSource>(parts, before_part), uri, channel, settings);
    clock.OnSleep({});
    const std::vector<Clock::Duration> slept = clock.TakeSleeps();
    read_only(false);
    if (c.writable_after != 0) {
      // 100, 200 and 400 ms, then the server writes.
      EXPECT_EQ(slept, (std::vector<Clock::Duration>{100ms, 200ms, 400ms}));
      EXPECT_FALSE(outcome.rows_lost) << OtherTexts(channel.texts);
      EXPECT_EQ(Failed(channel.texts), 0u) << OtherTexts(channel.texts);
      EXPECT_EQ(Count(channel.texts, "Connected again"), 1u);
      EXPECT_EQ(PostgresCourseRows(uri), clean);
    } else {
      EXPECT_EQ(std::accumulate(slept.begin(), slept.end(), Clock::Duration::zero()), settings.reconnect_wait);
      EXPECT_EQ(Failed(channel.texts), 400u) << OtherTexts(channel.texts);
      EXPECT_GE(Count(channel.texts, "is a read-only server"), 1u) << OtherTexts(channel.texts);
      EXPECT_EQ(Count(channel.texts, "target_session_attrs"), 0u) << "not the hint for a standby named by mistake";
      testing::CapturingChannel rerun;
      EXPECT_FALSE(LoadDefinitionFile(MakeMemorySource(parts[0] + parts[1]), uri, rerun).rows_lost);
      EXPECT_EQ(Failed(rerun.texts), 0u) << OtherTexts(rerun.texts);
      EXPECT_EQ(PostgresCourseRows(uri), clean);
    }
    testing::ExecUri(server.Uri("postgres"), "DROP DATABASE courses");
  }
}

// The batch's backend holds row locks (it waits for a lock of the test's
// own transaction, which then ends) when its connection goes silent: the
// network between them is cut, or the backend is stopped. The load's round
// trip runs into its deadline, and it connects again.
struct Stall {
  const char* name;
  bool partition;  // else SIGSTOP of the backend
};
void PrintTo(const Stall& stall, std::ostream* out) { *out << stall.name; }

class PostgresStallTest : public ::testing::TestWithParam<Stall> {};

// The program with its defaults, reading a pipe that the test holds. Cut
// off by a partition, the old backend is alive: it is ended, and the load
// goes on with every row once. Stopped, it cannot be ended, and keeps its
// locks: the load gives up on the server once it meets them, names what it
// cannot store, and a rerun once the backend runs again completes it.
TEST_P(PostgresStallTest, OldBackendIsEndedOrTheLoadEndsInTime) {
  QUORVANE_NEED_PRIVATE_SERVER();
  const Stall stall = GetParam();
  const std::string before = testing::CoursePairs(0, 200, 4);
  const std::string after = testing::CoursePairs(200, 200, 4);
  testing::TempDir dir;
  const PrivateServer server;
  const std::string uri = WithCourseTables(server).Uri("courses");
  const Lines clean = CleanRows(server, before + after);
  TcpProxy proxy(testing::PortOf(server.HostPort()));
  testing::FifoInput input(dir.Path("defs.fifo"));
  ChildProgram load(QUORVANE_BINARY, {input.Path(), Through(proxy, server)});
  ASSERT_TRUE(input.Write(before, load));
  ASSERT_TRUE(Await([&] { return Courses(uri) == 200 || !load.Running(); }));

  const PgConnHandle holder = testing::ConnectTestServer(uri);
  const PgResultHandle held(Pq().PQexec(holder.get(), R"(BEGIN; INSERT INTO "OriginalCourse" ("OriginalCourseID") VALUES ('OC00300'))"));
  ASSERT_EQ(Pq().PQresultStatus(held.get()), PGRES_COMMAND_OK) << Pq().PQerrorMessage(holder.get());
  EXPECT_TRUE(input.Write(after, load));
  input.Close();
  std::string backend;
  ASSERT_TRUE(Await([&] { return !(backend = LoadBackendWhere(uri, "wait_event_type = 'Lock'")).empty() || !load.Running(); }));
  ASSERT_FALSE(backend.empty()) << load.ErrSoFar().substr(0, 3000);
  if (stall.partition) {
    proxy.Partition();
  } else {
    ::kill(std::stoi(backend), SIGSTOP);
  }
  const PgResultHandle ended(Pq().PQexec(holder.get(), "ROLLBACK"));
  if (!Await([&] { return !load.Running(); })) load.Kill(SIGKILL);
  const auto result = load.Wait();
  if (!stall.partition) ::kill(std::stoi(backend), SIGCONT);

  const Lines texts = result.ErrLines();
  if (stall.partition) {
    EXPECT_EQ(result.exit_code, 0) << OtherTexts(texts);
    EXPECT_EQ(Failed(texts), 0u) << OtherTexts(texts);
    EXPECT_EQ(QueryUri(uri, "SELECT count(*) FROM pg_stat_activity WHERE pid = " + backend), Lines{"0"});
    EXPECT_EQ(PostgresCourseRows(uri), clean);
    return;
  }
  EXPECT_GE(Count(texts, "which did not end when asked to and holds locks"), 1u) << OtherTexts(texts);
  // Every block that was not stored is named; what is there is right.
  const Lines stored = PostgresCourseRows(uri);
  EXPECT_TRUE(std::includes(clean.begin(), clean.end(), stored.begin(), stored.end()));
  EXPECT_GT(Failed(texts) + Count(texts, "(block of line "), 0u);
  const auto rerun = testing::RunProgram(QUORVANE_BINARY, {dir.Write("defs.txt", before + after), uri});
  EXPECT_EQ(rerun.exit_code, 0);
  EXPECT_EQ(Failed(rerun.ErrLines()), 0u) << rerun.err.substr(0, 2000);
  EXPECT_EQ(PostgresCourseRows(uri), clean);
}

INSTANTIATE_TEST_SUITE_P(Stalls, PostgresStallTest,
                         ::testing::Values(Stall{"Partition", true}, Stall{"StoppedBackend", false}),
                         [](const ::testing::TestParamInfo<Stall>& info) { return std::string(info.param.name); });

// A synchronous standby that is down: the first durable commit is never
// confirmed. From then on the rest of the file fails at once, each block
// with its text, rather than being committed without a durable commit that
// could ever vouch for it; what the unconfirmed commit may have cost is
// named, exit code 2. The program with its defaults, reading a pipe that
// the test holds: a few blocks at a time, each committed before the load
// waits for more, until one of those commits is the durable one (one a
// second); then the rest.
TEST(PostgresHaTest, SynchronousStandbyThatIsDownFailsTheRestOfTheFileAtOnce) {
  QUORVANE_NEED_PRIVATE_SERVER();
  const std::string rest = testing::CoursePairs(50000, 300, 2);
  testing::TempDir dir;
  const PrivateServer server;
  const std::string uri = WithCourseTables(server).Uri("courses");
  server.Configure("synchronous_standby_names", "nobody");
  testing::FifoInput input(dir.Path("defs.fifo"));
  ChildProgram load(QUORVANE_BINARY, {input.Path(), uri});
  int pieces = 0;
  std::size_t texts_before = 0;
  ASSERT_TRUE(Await([&] {
    if (!LoadBackendWhere(uri, "wait_event = 'SyncRep'").empty() || !load.Running()) return true;
    if (load.TextsSoFar() < texts_before) return false;
    EXPECT_TRUE(input.Write(testing::CoursePairs(10 * pieces++, 10, 2), load));
    texts_before += 20;
    return false;
  }));
  EXPECT_TRUE(input.Write(rest, load));
  input.Close();
  if (!Await([&] { return !load.Running(); })) load.Kill(SIGKILL);
  const auto result = load.Wait();

  const Lines texts = result.ErrLines();
  EXPECT_EQ(result.exit_code, 2) << OtherTexts(texts);
  EXPECT_GE(Count(texts, "did not confirm the commit in time"), 1u);
  EXPECT_GE(Failed(texts), 600u) << OtherTexts(texts);
  EXPECT_EQ(QueryUri(uri, R"(SELECT count(*) FROM "Course" WHERE "CourseID" >= 'C50000')"), Lines{"0"});
  EXPECT_EQ(QueryUri(uri, "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'SyncRep'"), Lines{"0"});
}

// A small file system for one test's tablespace: tmpfs, mounted by the
// test (it runs as root) and unmounted with the object.
class SmallDisk {
 public:
  SmallDisk(const std::string& path, const std::string& size) : path_(path) {
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0700").c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return mounted_; }
  bool Grow(const std::string& size) {
    return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size + ",mode=0700").c_str()) == 0;
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

// The course tables in a tablespace on a tmpfs of 1 MB, which the load
// fills: the first refusal ("could not extend file ...: No space left on
// device") is the database's, and the blocks after it fail without a round
// trip each. Once the disk has room, a rerun completes the load.
TEST(PostgresHaTest, FullDiskFailsTheRestOfTheFileWithoutARoundTripEach) {
  QUORVANE_NEED_PRIVATE_SERVER();
  testing::TempDir dir;
  const std::string folder = dir.Path("small");
  std::filesystem::create_directory(folder);
  SmallDisk disk(folder, "1m");
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (not root?)";
  const PrivateServer server;
  server.HandToServer(folder);
  server.AdminExec("CREATE TABLESPACE small LOCATION '" + folder + "'");
  server.AdminExec("GRANT CREATE ON TABLESPACE small TO quorvane");
  const std::string uri = server.CreateDatabase("courses");
  testing::ExecUri(uri, std::string("SET default_tablespace = small;\n") + kPostgresCourseDatabaseSchema);
  const std::string text = testing::CoursePairs(0, 3000, 4, 40);
  const std::string definitions = dir.Write("defs.txt", text);
  const std::string transactions =
      "SELECT xact_commit + xact_rollback FROM pg_stat_database WHERE datname = 'courses'";
  const long before = std::stol(QueryUri(uri, transactions).at(0));

  ChildProgram load(QUORVANE_BINARY, {definitions, uri});
  if (!Await([&] { return !load.Running(); })) load.Kill(SIGKILL);
  const auto result = load.Wait();
  const Lines texts = result.ErrLines();
  const std::size_t failed = Failed(texts);
  ASSERT_GT(failed, 0u) << "the disk filled";
  // The full disk is said once; every later failed block names the
  // database that stores no more.
  EXPECT_EQ(Count(texts, "No space left on device"), 1u) << OtherTexts(texts);
  EXPECT_GE(Count(texts, "stores no more"), failed) << OtherTexts(texts);
  // A transaction for each of the first blocks, stored row by row, one a
  // batch, a few for the batch that met the full disk, and none for the
  // thousands of blocks after it.
  const long spent = std::stol(QueryUri(uri, transactions).at(0)) - before;
  EXPECT_LT(spent, 100) << failed << " blocks failed";

  ASSERT_TRUE(disk.Grow("256m"));
  const auto rerun = testing::RunProgram(QUORVANE_BINARY, {definitions, uri});
  EXPECT_EQ(rerun.exit_code, 0);
  EXPECT_EQ(Failed(rerun.ErrLines()), 0u) << rerun.err.substr(0, 2000);
  EXPECT_EQ(Courses(uri), 3000u);
}

}  // namespace
}  // namespace quorvane
