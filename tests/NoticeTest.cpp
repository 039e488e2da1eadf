// The notice that stands in for a message box: it waits for Enter only when
// a user sits at a terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/RunProgram.h"

namespace quorvane {
namespace {

// Reads what the terminal shows until `wanted` appears or `timeout` passes.
std::string ReadUntil(int fd, const std::string& wanted, std::chrono::milliseconds timeout) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (seen.find(wanted) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd poll_fd{fd, POLLIN, 0};
    if (::poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return seen;
}

TEST(NoticeTest, WaitsForEnterAtATerminal) {
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl(QUORVANE_BINARY, QUORVANE_BINARY, "no-such-definitions.txt", "courses.db", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Texts that must come wait a minute, which only a hang takes.
  const std::string shown = ReadUntil(terminal, "Press Enter", std::chrono::minutes(1));
  EXPECT_NE(shown.find("Quorvane: Cannot open file:no-such-definitions.txt"), std::string::npos) << shown;
  // Still waiting: nothing more comes until Enter is pressed. (A busy
  // machine can only make this pass without telling, never fail it.)
  EXPECT_EQ(ReadUntil(terminal, "InitInstance", std::chrono::milliseconds(300)).find("InitInstance"),
            std::string::npos);
  ASSERT_EQ(::write(terminal, "\r", 1), 1);
  EXPECT_NE(ReadUntil(terminal, "InitInstance - Failed to process file.", std::chrono::minutes(1))
                .find("InitInstance - Failed to process file."),
            std::string::npos);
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
