// A load never holds an SQLite course database locked while it waits for
// its input or for the reader of its standard error.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/LoadFiles.h"
#include "support/ProgramUnderTest.h"
#include "support/SqliteFixture.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::QueryRows;
using Rows = std::vector<std::string>;

// Starts quorvane on `definitions` and `database` with standard error
// going to `error_fd` (or /dev/null); returns its process ID.
pid_t StartLoad(const std::string& definitions, const std::string& database, int error_fd = -1) {
  const char* const program = QUORVANE_BINARY;  // before the fork: the child only execs
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(error_fd >= 0 ? error_fd : null, 2);
    ::execl(program, program, definitions.c_str(), database.c_str(), nullptr);
    ::_exit(127);
  }
  return pid;
}

// Whether another program gets to write to `database` within `timeout_ms`.
bool OtherProgramWrites(const std::string& database, const std::string& id, int timeout_ms = 1000) {
  sqlite3* other = nullptr;
  if (sqlite3_open(database.c_str(), &other) != SQLITE_OK) return false;
  sqlite3_busy_timeout(other, timeout_ms);
  const std::string insert = "BEGIN IMMEDIATE; INSERT INTO [OriginalCourse] ([OriginalCourseID]) VALUES ('" + id +
                             "'); COMMIT;";
  const bool written = sqlite3_exec(other, insert.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(other);
  return written;
}

// Polls `done` until it holds; false when it still does not after a minute,
// far beyond any wait it stands for, so that only a hang fails.
template <class Condition>
bool Eventually(Condition done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether a program has begun to write to `database` and not yet ended.
bool HoldsWriteLock(const std::string& database) {
  sqlite3* other = nullptr;
  if (sqlite3_open(database.c_str(), &other) != SQLITE_OK) return false;
  const bool refused = sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK;
  if (!refused) sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  return refused;
}

int ExitCode(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LockWhileWaitingTest, InputThatPausesLeavesTheDatabaseToOthers) {
  testing::TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database);
  const std::string fifo = dir.Path("defs.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const pid_t pid = StartLoad(fifo, database);
  const int writer = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  const std::string first = testing::CoursePairs(0, 5);
  const std::string rest = testing::CoursePairs(5, 5);
  ASSERT_EQ(::write(writer, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  // Its blocks are committed once it has read them and waits for more.
  ASSERT_TRUE(Eventually([&] {
    try {
      return QueryRows(database, "SELECT count(*) FROM [Course]") == Rows{"5"};
    } catch (const std::exception&) {
      return false;  // locked while it writes them
    }
  }));
  EXPECT_TRUE(OtherProgramWrites(database, "OTHER"));
  ASSERT_EQ(::write(writer, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  ::close(writer);
  EXPECT_EQ(ExitCode(pid), 0);
  EXPECT_EQ(QueryRows(database, "SELECT count(*) FROM [Course]"), Rows{"10"});
  EXPECT_EQ(QueryRows(database, "SELECT count(*) FROM [OriginalCourse]"), Rows{"11"});
}

TEST(LockWhileWaitingTest, StandardErrorThatNobodyReadsLeavesTheDatabaseToOthers) {
  testing::TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database);
  // Far more texts than a pipe holds.
  const std::string definitions = dir.Write("defs.txt", testing::CoursePairs(0, 3000));
  int error_pipe[2];
  ASSERT_EQ(::pipe(error_pipe), 0);
  const pid_t pid = StartLoad(definitions, database, error_pipe[1]);
  ::close(error_pipe[1]);
  // The load fills the pipe and waits: the rest of the pipe is less than
  // a few of its texts.
  const int capacity = ::fcntl(error_pipe[0], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  ASSERT_TRUE(Eventually([&] {
    int queued = 0;
    return ::ioctl(error_pipe[0], FIONREAD, &queued) == 0 && queued > capacity - 1024;
  }));
  // A commit under way when the pipe filled may still hold the lock a
  // moment: ample time for it, which a load that keeps the lock never gives.
  EXPECT_TRUE(OtherProgramWrites(database, "OTHER", 10000));
  char buffer[4096];
  while (::read(error_pipe[0], buffer, sizeof buffer) > 0) {
  }
  ::close(error_pipe[0]);
  EXPECT_EQ(ExitCode(pid), 0);
  EXPECT_EQ(QueryRows(database, "SELECT count(*) FROM [Course]"), Rows{"3000"});
  EXPECT_EQ(QueryRows(database, "SELECT count(*) FROM [OriginalCourse]"), Rows{"3001"});
}

// A program that waits for the database with SQLite's usual five-second
// busy timeout, and tries again and again while a long load writes, gets in
// every time: the load leaves the database alone between its batches for
// longer than the busy handler sleeps between its tries.
TEST(LockWhileWaitingTest, WriterWithTheUsualBusyTimeoutGetsInEveryTimeDuringALongLoad) {
  testing::TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database);
  constexpr int kPairs = 20000;
  const std::string definitions = dir.Write("defs.txt", testing::CoursePairs(0, kPairs, 50));
  const pid_t pid = StartLoad(definitions, database);
  int tries = 0;
  int got_in = 0;
  int status = 0;
  pid_t ended = 0;
  while (tries < 30 && (ended = ::waitpid(pid, &status, WNOHANG)) == 0) {
    ++tries;
    if (OtherProgramWrites(database, "OTHER" + std::to_string(tries), 5000)) ++got_in;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (ended == 0) ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GE(tries, 3) << "the load ended too soon to contend with";
  EXPECT_EQ(got_in, tries);
  EXPECT_EQ(QueryRows(database, "SELECT count(*) FROM [Course]"), Rows{std::to_string(kPairs)});
  EXPECT_EQ(QueryRows(database, "SELECT count(*) FROM [OriginalCourse]"), Rows{std::to_string(kPairs + got_in)});
  EXPECT_EQ(QueryRows(database, "SELECT count(*) FROM [ModuleNames]"), Rows{std::to_string(kPairs * 50)});
}

TEST(LockWhileWaitingTest, ReaderThatHoldsItsSnapshotPastTheBusyTimeoutCostsNoBlock) {
  testing::TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database);
  const std::string definitions = dir.Write("defs.txt", testing::CoursePairs(0, 40));
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM [Course];", nullptr, nullptr, nullptr), SQLITE_OK);
  int error_pipe[2];
  ASSERT_EQ(::pipe(error_pipe), 0);
  const pid_t pid = StartLoad(definitions, database, error_pipe[1]);
  ::close(error_pipe[1]);
  // Once the load has written, longer
  // than its five-second busy timeout: its commit waits on.
  ASSERT_TRUE(Eventually([&] { return HoldsWriteLock(database); }));
  std::this_thread::sleep_for(std::chrono::seconds(7));
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  std::string texts;
  char buffer[4096];
  for (ssize_t n; (n = ::read(error_pipe[0], buffer, sizeof buffer)) > 0;) texts.append(buffer, static_cast<std::size_t>(n));
  ::close(error_pipe[0]);
  EXPECT_EQ(ExitCode(pid), 0);
  EXPECT_EQ(texts.find("FALSE"), std::string::npos) << texts.substr(0, 2000);
  EXPECT_EQ(QueryRows(database, "SELECT count(*) FROM [Course]"), Rows{"40"});
}

}  // namespace
}  // namespace quorvane
