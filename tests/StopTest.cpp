// A load asked to stop (SIGINT, SIGTERM) stops at a block's end, commits
// what it stored, names the blocks after it as not stored and ends by the
// signal; a second signal ends it at once. The test decides where the load
// is when the signal comes: input it holds back, texts it waits for.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/LoadFile.h"
#include "support/Await.h"
#include "support/FifoFeeder.h"
#include "support/HeldInput.h"
#include "support/LoadFiles.h"
#include "support/OtherSqliteProgram.h"
#include "support/Recorders.h"
#include "support/RunProgram.h"
#include "support/SqliteFixture.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::QueryRows;
using Lines = std::vector<std::string>;

constexpr int kModules = 2;

std::string StopText(const char* signal, std::size_t line, const std::string& file) {
  return std::string("Quorvane stopped on ") + signal + " after the block of line " + std::to_string(line) + " of " +
         file + "; the blocks after it are not stored. Run the file again to store them.";
}

// Blocks stored: the original courses and the courses, each with its modules.
std::size_t StoredBlocks(const std::string& database) {
  return std::stoul(QueryRows(database, "SELECT (SELECT count(*) FROM [OriginalCourse]) + (SELECT count(*) FROM "
                                        "[Course])")
                        .at(0));
}

class StopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::WindowsProgramsUnderTest()) GTEST_SKIP() << "signals stop the POSIX program";
    testing::CreateCourseDatabase(database_);
  }

  testing::TempDir dir_;
  const std::string database_ = dir_.Path("courses.db");
};

// In the middle of a batch: the signal comes once the load has shown a
// thousand blocks, while its file goes on (a FIFO the test keeps feeding).
// Every block shown is stored, whole, and nothing else is; the last text
// names the last of them; the program ends by the signal, as the shell
// shows with 130 or 143.
TEST_F(StopTest, ASignalMidLoadStopsAtABlockEndAndEveryBlockShownIsStored) {
  const std::string text = testing::CoursePairs(0, 20000, kModules);
  const std::vector<std::size_t> markers = testing::MarkerLines(text);
  for (const int signal : {SIGINT, SIGTERM}) {
    const char* name = signal == SIGINT ? "SIGINT" : "SIGTERM";
    SCOPED_TRACE(name);
    testing::TempDir dir;
    const std::string database = dir.Path("courses.db");
    testing::CreateCourseDatabase(database);
    testing::FifoFeeder feeder(dir.Path("defs.fifo"));
    feeder.Feed(text);
    testing::ChildProgram load(QUORVANE_BINARY, {feeder.Path(), database});
    ASSERT_TRUE(load.AwaitTexts(1000));
    load.Kill(signal);
    ASSERT_TRUE(testing::Await([&] { return !load.Running(); }));
    const auto result = load.Wait();
    feeder.Cut();
    EXPECT_EQ(result.signal, signal);
    Lines lines = result.ErrLines();
    ASSERT_FALSE(lines.empty());
    const std::string last = lines.back();
    lines.pop_back();
    const std::size_t shown = lines.size();
    for (std::size_t i = 0; i < shown; ++i) {
      ASSERT_EQ(lines[i], i % 2 == 0 ? "Found Original Course definition." : "Found Course definition.") << i;
    }
    ASSERT_GE(shown, 1000u);
    EXPECT_EQ(last, StopText(name, markers[shown - 1], feeder.Path()));
    EXPECT_EQ(StoredBlocks(database), shown);
    EXPECT_EQ(testing::HalfStoredCourses(database, kModules), Lines{});
    EXPECT_EQ(testing::IntegrityCheck(database), "ok");
  }
}

// While the file waits for its data (the reading thread in a read of a
// pipe that the test holds open), the load stops at once: it has committed
// what it read before it waited.
TEST_F(StopTest, ASignalWhileTheFileWaitsForItsDataStopsTheLoadAtOnce) {
  const std::string text = testing::CoursePairs(0, 5, kModules);
  testing::FifoInput input(dir_.Path("defs.fifo"));
  testing::ChildProgram load(QUORVANE_BINARY, {input.Path(), database_});
  ASSERT_TRUE(input.Write(text, load));
  ASSERT_TRUE(load.AwaitTexts(10));
  load.Kill(SIGINT);
  ASSERT_TRUE(testing::Await([&] { return !load.Running(); })) << "the load waited for more input";
  const auto result = load.Wait();
  EXPECT_EQ(result.signal, SIGINT);
  const Lines lines = result.ErrLines();
  ASSERT_EQ(lines.size(), 11u) << result.err;
  EXPECT_EQ(lines.back(), StopText("SIGINT", testing::MarkerLines(text).back(), input.Path()));
  EXPECT_EQ(StoredBlocks(database_), 10u);
}

// While the load waits for the write lock that another program holds, the
// signal ends the wait: the block fails, saying why, and the rest is named
// as not stored.
TEST_F(StopTest, ASignalWhileTheLoadWaitsForTheLockEndsTheWait) {
  const std::string definitions = dir_.Write("defs.txt", testing::kOneCourse);
  testing::OtherSqliteProgram holder(database_, "BEGIN IMMEDIATE;");
  ASSERT_TRUE(holder.Started());
  testing::ChildProgram load(QUORVANE_BINARY, {definitions, database_});
  // Its texts go out as the wait begins.
  ASSERT_TRUE(load.AwaitTexts(1));
  load.Kill(SIGTERM);
  ASSERT_TRUE(testing::Await([&] { return !load.Running(); }));
  const auto result = load.Wait();
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_EQ(result.ErrLines(),
            (Lines{"Found Original Course definition.",
                   "Course database " + database_ +
                       ": the load was stopped while another program held it locked for writing",
                   "ProcessOriginalCourseDefinition returned FALSE.", StopText("SIGTERM", 1, definitions)}));
  holder.End();
  EXPECT_EQ(StoredBlocks(database_), 0u);
}

// Whether the program `pid` has taken `signal` (it is no longer pending)
// and lives on: a program that a signal ends is a zombie until waited for.
bool TakenAndAlive(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  bool alive = false;
  bool pending = true;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("State:")) alive = line.find('Z') == std::string::npos;
    if (line.starts_with("ShdPnd:")) pending = (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  }
  return alive && !pending;
}

// A load that cannot stop in order (its standard error is a pipe that
// nobody reads, so that its texts wait) takes the first signal and lives
// on; the second ends it at once.
TEST_F(StopTest, ASecondSignalEndsTheLoadAtOnce) {
  testing::FifoFeeder feeder(dir_.Path("defs.fifo"));
  feeder.FeedOverAndOver(testing::CoursePairs(0, 2000, kModules));
  int error_pipe[2];
  ASSERT_EQ(::pipe2(error_pipe, O_CLOEXEC), 0);
  const char* const program = QUORVANE_BINARY;
  const std::string fifo = feeder.Path();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(error_pipe[1], 2);
    ::execl(program, program, fifo.c_str(), database_.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(error_pipe[1]);
  const int capacity = ::fcntl(error_pipe[0], F_GETPIPE_SZ);
  ASSERT_TRUE(testing::Await([&] {
    int queued = 0;
    return ::ioctl(error_pipe[0], FIONREAD, &queued) == 0 && queued > capacity - 1024;
  }));
  ::kill(pid, SIGINT);
  EXPECT_TRUE(testing::Await([&] { return TakenAndAlive(pid, SIGINT); })) << "the first signal ended the load";
  ::kill(pid, SIGINT);
  int status = 0;
  EXPECT_TRUE(testing::Await([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  ::close(error_pipe[0]);
  feeder.Cut();
  EXPECT_EQ(testing::HalfStoredCourses(database_, kModules), Lines{});
  EXPECT_EQ(testing::IntegrityCheck(database_), "ok");
}

// In-process: a stop asked for while the file waits for its data ends the
// load there, with what it read committed, and tells which block was last.
TEST(LoadStopTest, AStopWhileTheFileWaitsEndsTheLoadAfterTheBlocksRead) {
  testing::TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database);
  const std::string first = testing::CoursePairs(0, 3, kModules);
  std::stop_source stop;
  DatabaseSettings settings;
  settings.stop = stop.get_token();
  testing::CapturingChannel channel;
  const LoadOutcome outcome = LoadDefinitionFile(
      std::make_unique<testing::PausingSource>(std::vector<std::string>{first, testing::CoursePairs(3, 3, kModules)},
                                               [&](std::size_t) { stop.request_stop(); }),
      database, channel, settings);
  EXPECT_TRUE(outcome.stopped);
  EXPECT_FALSE(outcome.rows_lost);
  EXPECT_EQ(outcome.last_block_line, testing::MarkerLines(first).back());
  EXPECT_EQ(channel.texts.size(), 6u);
  EXPECT_EQ(StoredBlocks(database), 6u);
  // Without a stop the same file is read to its end.
  testing::CapturingChannel whole;
  const LoadOutcome read = LoadDefinitionFile(
      std::make_unique<testing::PausingSource>(std::vector<std::string>{first, testing::CoursePairs(3, 3, kModules)},
                                               [](std::size_t) {}),
      database, whole, {});
  EXPECT_FALSE(read.stopped);
  EXPECT_EQ(StoredBlocks(database), 12u);
}

}  // namespace
}  // namespace quorvane
