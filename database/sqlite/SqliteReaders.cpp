#include "database/sqlite/SqliteReaders.h"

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
// SQLite on Windows takes a read lock on one byte of the range chosen at
// random, which a probe from this process cannot tell from its own.
SqliteReaders::SqliteReaders(const std::string&) {}

bool SqliteReaders::OtherReaderThere() const { return false; }
#else
namespace {

// SQLite's locking protocol, part of its file format: a reader holds a read
// lock on these bytes of the database file.
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;

// A descriptor of the file for the probe, opened once per file and kept
// open for the process's life: closing any descriptor of a file drops every
// POSIX lock the process holds on it, SQLite's included.
int ProbeDescriptor(const std::string& path) {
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

}  // namespace

SqliteReaders::SqliteReaders(const std::string& path) : fd_(ProbeDescriptor(path)) {}

bool SqliteReaders::OtherReaderThere() const {
  if (fd_ < 0) return false;
  // F_GETLK names a lock of another process that a write lock on the range
  // would meet; this process's own locks never count.
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kSharedFirst;
  probe.l_len = kSharedSize;
  return ::fcntl(fd_, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}
#endif

}  // namespace quorvane
