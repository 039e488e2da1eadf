#include "database/sqlite/SqliteLockProbe.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>
#endif

namespace quorvane {

#ifdef _WIN32
// SQLite on Windows locks with LockFileEx, which names no holder.
int LockProbeDescriptor(const std::string&) { return -1; }

long OtherProgramLocking(int, long long, long long) { return 0; }
#else
int LockProbeDescriptor(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::pair<dev_t, ino_t>, int> opened;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  const std::lock_guard lock(mutex);
  const auto key = std::pair(info.st_dev, info.st_ino);
  if (const auto found = opened.find(key); found != opened.end()) return found->second;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) opened.emplace(key, fd);
  return fd;
}

long OtherProgramLocking(int fd, long long start, long long length) {
  if (fd < 0) return 0;
  // F_GETLK names a lock of another process that a write lock on the range
  // would meet; this process's own locks never count.
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = static_cast<off_t>(start);
  probe.l_len = static_cast<off_t>(length);
  if (::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return 0;
  return static_cast<long>(probe.l_pid);
}
#endif

}  // namespace quorvane
