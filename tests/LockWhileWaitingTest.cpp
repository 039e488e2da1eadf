// A load never holds an SQLite course database locked while it waits for
// its input or for the reader of its standard error.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <string>
#include <thread>

#include "app/LoadFile.h"
#include "definition/FileSources.h"
#include "support/Await.h"
#include "support/FifoFeeder.h"
#include "support/LoadFiles.h"
#include "support/OtherSqliteProgram.h"
#include "support/Recorders.h"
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

// Milliseconds of a busy timeout that only a hang uses up.
const int kHangTimeout = static_cast<int>(std::chrono::milliseconds(testing::kHangBound).count());

// Whether another program gets to write to `database` within `timeout_ms`.
bool OtherProgramWrites(const std::string& database, const std::string& id, int timeout_ms) {
  sqlite3* other = nullptr;
  if (sqlite3_open(database.c_str(), &other) != SQLITE_OK) return false;
  sqlite3_busy_timeout(other, timeout_ms);
  const std::string insert = "BEGIN IMMEDIATE; INSERT INTO [OriginalCourse] ([OriginalCourseID]) VALUES ('" + id +
                             "'); COMMIT;";
  const bool written = sqlite3_exec(other, insert.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(other);
  return written;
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
  int error_pipe[2];
  ASSERT_EQ(::pipe(error_pipe), 0);
  const pid_t pid = StartLoad(fifo, database, error_pipe[1]);
  ::close(error_pipe[1]);
  const int writer = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  const std::string first = testing::CoursePairs(0, 5);
  const std::string rest = testing::CoursePairs(5, 5);
  ASSERT_EQ(::write(writer, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  // Its blocks are committed once it has read them and waits for more.
  ASSERT_TRUE(testing::Await([&] {
    try {
      return QueryRows(database, "SELECT count(*) FROM [Course]") == Rows{"5"};
    } catch (const std::exception&) {
      return false;  // locked while it writes them
    }
  }));
  // A load that kept the lock while it waits would keep it until more input
  // comes, which the test sends only after: only such a load keeps the
  // other program out for good.
  EXPECT_TRUE(OtherProgramWrites(database, "OTHER", kHangTimeout));
  // Nor are its texts held back while it waits.
  ::fcntl(error_pipe[0], F_SETFL, O_NONBLOCK);
  std::string texts;
  EXPECT_TRUE(testing::Await([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(error_pipe[0], buffer, sizeof buffer)) > 0;) texts.append(buffer, static_cast<std::size_t>(n));
    return std::count(texts.begin(), texts.end(), '\n') == 10;
  })) << texts;
  ASSERT_EQ(::write(writer, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  ::close(writer);
  ::fcntl(error_pipe[0], F_SETFL, 0);
  char buffer[4096];
  for (ssize_t n; (n = ::read(error_pipe[0], buffer, sizeof buffer)) > 0;) texts.append(buffer, static_cast<std::size_t>(n));
  ::close(error_pipe[0]);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), '\n'), 20) << texts;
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
  ASSERT_TRUE(testing::Await([&] {
    int queued = 0;
    return ::ioctl(error_pipe[0], FIONREAD, &queued) == 0 && queued > capacity - 1024;
  }));
  // A commit under way when the pipe filled may still hold the lock a
  // moment; a load that keeps the lock while it waits keeps it for good.
  EXPECT_TRUE(OtherProgramWrites(database, "OTHER", kHangTimeout));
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
// longer than the busy handler sleeps between its tries. The load reads
// its file over and over from a FIFO that never runs dry, so that it lasts
// as long as the tries, whatever the machine's speed, and never commits for
// want of input; each try begins while a batch holds the database.
TEST(LockWhileWaitingTest, WriterWithTheUsualBusyTimeoutGetsInEveryTimeDuringALongLoad) {
  testing::TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database);
  constexpr int kPairs = 2000;
  constexpr int kModules = 50;
  testing::FifoFeeder feeder(dir.Path("defs.fifo"));
  feeder.FeedOverAndOver(testing::CoursePairs(0, kPairs, kModules));
  const pid_t pid = StartLoad(feeder.Path(), database);
  constexpr int kTries = 4;
  int got_in = 0;
  for (int tries = 1; tries <= kTries; ++tries) {
    ASSERT_TRUE(testing::Await([&] { return !testing::WriteLockFree(database); }, std::chrono::milliseconds(1)));
    if (OtherProgramWrites(database, "OTHER" + std::to_string(tries), 5000)) ++got_in;
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the load ended while it still had input";
  feeder.Finish();
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got_in, kTries);
  EXPECT_EQ(QueryRows(database, "SELECT count(*) FROM [Course]"), Rows{std::to_string(kPairs)});
  EXPECT_EQ(QueryRows(database, "SELECT count(*) FROM [OriginalCourse]"), Rows{std::to_string(kPairs + got_in)});
  EXPECT_EQ(QueryRows(database, "SELECT count(*) FROM [ModuleNames]"), Rows{std::to_string(kPairs * kModules)});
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
  // The load says what it waits for once its commit has waited for the
  // reader five seconds, as long as its busy timeout: the reader ends only
  // then, however long the load took to get there.
  const std::string notice = "Another program's read transaction on the course database " + database + " has not ended";
  std::string texts;
  char buffer[4096];
  const auto read_some = [&] {
    const ssize_t n = ::read(error_pipe[0], buffer, sizeof buffer);
    if (n > 0) texts.append(buffer, static_cast<std::size_t>(n));
    return n > 0;
  };
  while (texts.find(notice) == std::string::npos && read_some()) {
  }
  EXPECT_NE(texts.find(notice), std::string::npos) << texts.substr(0, 2000);
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  while (read_some()) {
  }
  ::close(error_pipe[0]);
  EXPECT_EQ(ExitCode(pid), 0);
  EXPECT_EQ(texts.find("FALSE"), std::string::npos) << texts.substr(0, 2000);
  EXPECT_EQ(QueryRows(database, "SELECT count(*) FROM [Course]"), Rows{"40"});
}

// A load that meets a read transaction that never ends waits for it, lets
// other readers in meanwhile, says what it waits for, and at the end of
// its wait names every block it could not commit; run again once the
// reader has gone, it stores them. The waits are shortened; nothing here
// depends on how fast the machine is, since each wait ends only on its own
// bound or on the reader's end.
TEST(LockWhileWaitingTest, ReaderThatNeverEndsCostsTheBlocksOfItsBatchAndNamesThem) {
  testing::TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database);
  const std::string definitions = testing::CoursePairs(0, 20);
  // Someone's open sqlite3 shell, a stuck report.
  testing::OtherSqliteProgram reader(database, "BEGIN; SELECT count(*) FROM [Course];");
  ASSERT_TRUE(reader.Started());
  DatabaseSettings settings;
  settings.reader_notice_after = std::chrono::milliseconds(100);
  settings.reader_wait = std::chrono::milliseconds(2000);
  settings.session.lock_duration = std::chrono::minutes(10);  // one batch, whatever the machine's speed
  // A fresh reader with the usual five-second busy timeout gets in again
  // and again while the load waits.
  std::atomic<bool> loading = true;
  int fresh_reads = 0;
  int fresh_reads_in = 0;
  std::thread fresh([&] {
    while (loading) {
      sqlite3* other = nullptr;
      sqlite3_open(database.c_str(), &other);
      sqlite3_busy_timeout(other, 5000);
      ++fresh_reads;
      if (sqlite3_exec(other, "SELECT count(*) FROM [Course]", nullptr, nullptr, nullptr) == SQLITE_OK) ++fresh_reads_in;
      sqlite3_close(other);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  testing::CapturingChannel channel;
  const LoadOutcome outcome = LoadDefinitionFile(MakeMemorySource(definitions), database, channel, settings);
  loading = false;
  fresh.join();
  EXPECT_EQ(fresh_reads_in, fresh_reads);
  EXPECT_TRUE(outcome.rows_lost);
  const auto waits = std::count_if(channel.texts.begin(), channel.texts.end(), [&](const std::string& text) {
    return text.starts_with("Another program's read transaction on the course database " + database);
  });
  EXPECT_EQ(waits, 1);
  EXPECT_NE(std::find(channel.texts.begin(), channel.texts.end(),
                      "The course database " + database +
                          " rolled back the rows stored for 40 block(s) (another program's read transaction on it "
                          "did not end within 2 s); they are not stored. Run the file again to store them."),
            channel.texts.end());
  const std::vector<std::size_t> lines = testing::MarkerLines(definitions);
  for (int n = 0; n < 20; ++n) {
    char id[16];
    std::snprintf(id, sizeof id, "%05d", n);
    for (const std::string& text :
         {"ProcessOriginalCourseDefinition returned FALSE. OriginalCourseID OC" + std::string(id) + " (block of line " +
              std::to_string(lines[2 * n]) + ") is not stored.",
          "ProcessCourseDefinition returned FALSE. CourseID C" + std::string(id) + " (block of line " +
              std::to_string(lines[2 * n + 1]) + ") is not stored."}) {
      EXPECT_NE(std::find(channel.texts.begin(), channel.texts.end(), text), channel.texts.end()) << text;
    }
  }
  reader.End();
  EXPECT_EQ(QueryRows(database, "SELECT count(*) FROM [Course]"), Rows{"0"});
  testing::CapturingChannel again;
  EXPECT_FALSE(LoadDefinitionFile(MakeMemorySource(definitions), database, again, settings).rows_lost);
  EXPECT_EQ(QueryRows(database, "SELECT count(*) FROM [Course]"), Rows{"20"});
  EXPECT_EQ(QueryRows(database, "SELECT count(*) FROM [ModuleNames]"), Rows{"40"});
}

}  // namespace
}  // namespace quorvane
