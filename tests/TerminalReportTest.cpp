// What a load shows at a terminal: the failures, where it is, and a summary;
// and that a file or a pipe gets none of that, only every text.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/TerminalReport.h"
#include "support/Await.h"
#include "support/LoadFiles.h"
#include "support/ManualClock.h"
#include "support/RunProgram.h"
#include "support/SqliteFixture.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using Lines = std::vector<std::string>;

// Texts and the status line in the order they came, status lines marked.
class Screen final : public DiagnosticChannel, public StatusLine {
 public:
  void Write(std::string_view text) override { lines.emplace_back(text); }
  void ShowStatus(std::string_view line) override { lines.push_back("[" + std::string(line) + "]"); }
  void ClearStatus() override { lines.emplace_back("[]"); }
  Lines lines;
};

Block MakeBlock(bool original) {
  Block block;
  block.kind = original ? BlockKind::kOriginalCourse : BlockKind::kCourse;
  return block;
}

TEST(TerminalReportTest, ShowsOnlyFailuresAndSaysTextsSaidBeforeNoMore) {
  Screen screen;
  testing::ManualClock clock;
  TerminalReport report(screen, screen, clock);
  const Block original = MakeBlock(true);
  const Block course = MakeBlock(false);
  report.BlockBegun(original);
  report.BlockEnded(original, true);
  report.BlockBegun(course);
  report.WriterText("AddSubCourseRecord : The OriginalCourseID does not exist: OC9");
  report.BlockEnded(course, false);
  report.BlockBegun(course);  // spoilt by the file: no text of its own
  report.BlockEnded(course, false);
  report.BlockBegun(course);
  report.RepeatedText("The course database db cannot be opened, as said above.");
  report.BlockEnded(course, false);
  report.BlockBegun(original);
  report.RepeatedText("The course database db cannot be opened, as said above.");
  report.WriterText("another text");
  report.BlockEnded(original, false);
  report.BlocksLost(1);  // the first block's rows, after all
  clock.Advance(std::chrono::milliseconds(2500));
  report.Finish(7);
  EXPECT_EQ(screen.lines, (Lines{"Found Course definition.",
                                 "AddSubCourseRecord : The OriginalCourseID does not exist: OC9",
                                 "ProcessCourseDefinition returned FALSE.", "Found Course definition.",
                                 "ProcessCourseDefinition returned FALSE.", "Found Original Course definition.",
                                 "another text", "ProcessOriginalCourseDefinition returned FALSE.", "[]",
                                 "5 blocks read: 0 stored, 5 failed; 7 rows added in 2.5 s."}));
}

TEST(TerminalReportTest, StatusLineComesAtABlockEndOnceASecondHasPassedAndBeforeAWait) {
  Screen screen;
  testing::ManualClock clock;
  TerminalReport report(screen, screen, clock);
  const Block original = MakeBlock(true);
  const auto store = [&](int blocks) {
    for (int i = 0; i < blocks; ++i) {
      report.BlockBegun(original);
      report.BlockEnded(original, true);
    }
  };
  report.Waiting();  // nothing read yet: nothing to show
  store(3);
  clock.Advance(std::chrono::milliseconds(999));
  store(1);
  EXPECT_EQ(screen.lines, Lines{});
  clock.Advance(std::chrono::milliseconds(1));
  store(1);
  clock.Advance(std::chrono::milliseconds(500));
  store(1);
  report.Waiting();
  clock.Advance(std::chrono::minutes(2));
  store(1234);
  report.Finish(2468);
  EXPECT_EQ(screen.lines, (Lines{"[5 blocks read, 0 failed, 1.0 s ...]", "[6 blocks read, 0 failed, 1.5 s ...]",
                                 "[7 blocks read, 0 failed, 2:01 min ...]", "[]",
                                 "1,240 blocks read: 1,240 stored, 0 failed; 2,468 rows added in 2:01 min."}));
}

// Reads what the terminal shows until `wanted` appears; all of it once the
// program closed it.
std::string ReadUntil(int fd, const std::string& wanted) {
  std::string seen;
  testing::Await([&] {
    pollfd ready{fd, POLLIN, 0};
    while (::poll(&ready, 1, 0) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return true;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    return !wanted.empty() && seen.find(wanted) != std::string::npos;
  });
  return seen;
}

// The program at a terminal: its definition file a FIFO that the test feeds
// and holds open, so that the load waits for it where the test says.
TEST(TerminalProgramTest, TerminalShowsFailuresWhereTheLoadIsAndASummaryAndAPipeNone) {
  testing::TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database);
  const std::string fifo = dir.Path("defs.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string first = testing::CoursePairs(0, 2, 1) + "#NewCourse\nCourseID LOST\nParentCourseID NONE\n#END\n";
  const std::string rest = testing::CoursePairs(2, 1, 1);

  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl(QUORVANE_BINARY, QUORVANE_BINARY, fifo.c_str(), database.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const int feed = ::open(fifo.c_str(), O_WRONLY);  // once the program has opened it
  ASSERT_GE(feed, 0);
  ASSERT_EQ(::write(feed, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  // The load waits for more: the status line says where it is.
  const std::string waiting = ReadUntil(terminal, "5 blocks read, 1 failed");
  EXPECT_NE(waiting.find("5 blocks read, 1 failed"), std::string::npos) << waiting;
  ASSERT_EQ(::write(feed, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  ::close(feed);
  const std::string shown = waiting + ReadUntil(terminal, "");
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The failure and the summary on lines of their own; stored blocks show
  // nothing; the status line was cleared before the summary.
  EXPECT_TRUE(shown.starts_with("Found Course definition.\r\nAddSubCourseRecord : The OriginalCourseID does not exist: "
                                "NONE\r\nAddModuleNameRecord : The CourseID does not exist: LOST\r\n"
                                "ProcessCourseDefinition returned FALSE.\r\n"))
      << shown;
  EXPECT_EQ(shown.find("Found Original Course definition."), std::string::npos) << shown;
  const std::string summary = "7 blocks read: 6 stored, 1 failed; 9 rows added in ";
  const std::size_t at = shown.find(summary);
  ASSERT_NE(at, std::string::npos) << shown;
  EXPECT_EQ(shown.compare(at - 1, 1, "\r"), 0) << shown;
  EXPECT_EQ(shown.find("blocks read", at + summary.size()), std::string::npos) << "nothing after the summary";
  EXPECT_TRUE(shown.ends_with(" s.\r\n")) << shown;

  // The same file through a pipe: every text as before, and nothing else.
  const std::string other = dir.Path("other.db");
  testing::CreateCourseDatabase(other);
  const auto piped = testing::RunProgram(QUORVANE_BINARY, {dir.Write("defs.txt", first + rest), other});
  EXPECT_EQ(piped.exit_code, 0);
  EXPECT_EQ(piped.err, "Found Original Course definition.\nFound Course definition.\n"
                       "Found Original Course definition.\nFound Course definition.\n"
                       "Found Course definition.\nAddSubCourseRecord : The OriginalCourseID does not exist: NONE\n"
                       "AddModuleNameRecord : The CourseID does not exist: LOST\n"
                       "ProcessCourseDefinition returned FALSE.\n"
                       "Found Original Course definition.\nFound Course definition.\n");
}

}  // namespace
}  // namespace quorvane
