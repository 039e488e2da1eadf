#include "common/StandardDescriptors.h"

#ifdef _WIN32

namespace quorvane {

// The C runtime keeps descriptors 0 to 2 for the standard streams even when
// the process was started without them, and the programs open their files
// as handles: nothing opened later can become standard error.
bool OpenClosedStandardDescriptors() { return true; }

}  // namespace quorvane

#else

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane {

bool OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Lower descriptors are open by now, so the lowest free one is `fd`.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0) return false;
    if (opened != fd) {
      const bool moved = ::dup2(opened, fd) == fd;
      ::close(opened);
      if (!moved) return false;
    }
  }
  return true;
}

}  // namespace quorvane

#endif
