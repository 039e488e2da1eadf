#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "common/StandardDescriptors.h"

namespace quorvane {
namespace {

// In a child process, closes `closed` among 0 to 2, fills them and checks
// that each of 0 to 2 is open the way it should be and that the next file
// opened gets a descriptor above them. The exit code says which check failed.
int FillInChild(const std::vector<int>& closed) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const int fd : closed) ::close(fd);
    if (!OpenClosedStandardDescriptors()) ::_exit(10);
    struct stat null_device {};
    if (::stat("/dev/null", &null_device) != 0) ::_exit(11);
    for (const int fd : closed) {
      struct stat status {};
      if (::fstat(fd, &status) != 0) ::_exit(20 + fd);
      if (status.st_rdev != null_device.st_rdev || !S_ISCHR(status.st_mode)) ::_exit(30 + fd);
      const int mode = ::fcntl(fd, F_GETFL) & O_ACCMODE;
      if (mode != (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY)) ::_exit(40 + fd);
    }
    const int next = ::open("/dev/null", O_RDONLY);
    ::_exit(next > STDERR_FILENO ? 0 : 50);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StandardDescriptorsTest, ClosedOnesAreOpenedOnDevNull) {
  const std::vector<int> cases[] = {{}, {0}, {1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}};
  for (const auto& closed : cases) {
    EXPECT_EQ(FillInChild(closed), 0) << closed.size() << " closed, the first " << (closed.empty() ? -1 : closed[0]);
  }
}

}  // namespace
}  // namespace quorvane
