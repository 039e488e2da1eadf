// The notice that stands in for a message box: it waits for Enter only when
// a user sits at a terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/Await.h"
#include "support/RunProgram.h"

namespace quorvane {
namespace {

// Appends to `seen` what the terminal shows now, without waiting for more.
void ReadShown(int terminal, std::string& seen) {
  pollfd ready{terminal, POLLIN, 0};
  char buffer[256];
  while (::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n <= 0) return;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
}

// Reads what the terminal shows into `seen` until `wanted` is there.
bool AwaitShown(int terminal, std::string& seen, const std::string& wanted) {
  return testing::Await([&] {
    ReadShown(terminal, seen);
    return seen.find(wanted) != std::string::npos;
  });
}

// Whether the program `pid` waits in a read of its standard input, as the
// kernel tells: the number of the system call it waits in, and its first
// argument, the file descriptor.
bool ReadsStandardInput(pid_t pid) {
  std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string descriptor;
  call >> number >> descriptor;
  return number == SYS_read && descriptor == "0x0";
}

bool Ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

TEST(NoticeTest, WaitsForEnterAtATerminal) {
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl(QUORVANE_BINARY, QUORVANE_BINARY, "no-such-definitions.txt", "courses.db", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string shown;
  EXPECT_TRUE(AwaitShown(terminal, shown, "Press Enter")) << shown;
  EXPECT_NE(shown.find("Quorvane: Cannot open file:no-such-definitions.txt"), std::string::npos) << shown;
  // Still waiting: the program reads its terminal for the Enter, and has
  // shown nothing more.
  EXPECT_TRUE(testing::Await([&] { return ReadsStandardInput(pid) || Ended(pid); }));
  EXPECT_TRUE(ReadsStandardInput(pid)) << "the program went on without waiting for Enter";
  ReadShown(terminal, shown);
  EXPECT_EQ(shown.find("InitInstance"), std::string::npos) << shown;
  ASSERT_EQ(::write(terminal, "\r", 1), 1);
  EXPECT_TRUE(AwaitShown(terminal, shown, "InitInstance - Failed to process file.")) << shown;
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(NoticeTest, NeverWaitsInScripts) {
  // Standard input is not a terminal here: the run goes straight on.
  const auto result = testing::RunProgram(QUORVANE_BINARY, {"no-such-definitions.txt", "courses.db"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "Quorvane: Cannot open file:no-such-definitions.txt\nInitInstance - Failed to process file.\n");
}

}  // namespace
}  // namespace quorvane
