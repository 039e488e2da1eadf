#include "tools/export/ExportOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/FailedWrite.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#endif

namespace quorvane::exporter {
namespace {

#ifdef _WIN32
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_BINARY | O_NOINHERIT;
int ProcessId() { return _getpid(); }
int SyncToDisk(int fd) { return _commit(fd); }
// Replaces an existing file too, as rename does on POSIX. Paths are UTF-8,
// the process's code page. A file that another program holds open without
// sharing its deletion (an editor, a viewer) is not replaced: Windows says
// access is denied, or a sharing violation for a temporary file that a
// scanner holds, and both are "Permission denied", as the C runtime has them.
bool Rename(const std::string& from, const std::string& to) {
  if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  switch (::GetLastError()) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      errno = EACCES;
      break;
    default:
      errno = EIO;
  }
  return false;
}
#else
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
int ProcessId() { return static_cast<int>(::getpid()); }
int SyncToDisk(int fd) { return ::fsync(fd); }
bool Rename(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }
#endif

}  // namespace

ExportOutput::ExportOutput(std::string path)
    : path_(std::move(path)), temporary_(path_ + ".part." + std::to_string(ProcessId())) {
  // O_EXCL: never a file that another program writes, nor one that a link
  // of that name points to.
  fd_ = ::open(temporary_.c_str(), kCreateFlags, 0644);
  if (fd_ < 0) Fail(errno, /*made=*/false);
}

ExportOutput::~ExportOutput() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temporary_.c_str());
}

void ExportOutput::Fail(int error, bool made) const {
  std::string text = "cannot write the definition file";
  if (!path_.empty()) text += " " + path_;
  text += std::string(": ") + std::strerror(error);
  if (!path_.empty() && made) text += "; it is left as it was";
  throw OutputFailed(text);
}

void ExportOutput::Write(std::string_view text) {
  if (path_.empty()) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) Fail(FailedWriteReason(errno));
    return;
  }
  // The export hands over pieces of a megabyte: no buffer of its own.
  while (!text.empty()) {
    const auto written = ::write(fd_, text.data(), static_cast<unsigned>(std::min<std::size_t>(text.size(), 1 << 30)));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) Fail(written < 0 ? FailedWriteReason(errno) : EIO);
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void ExportOutput::Finish() {
  if (path_.empty()) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) Fail(FailedWriteReason(errno));
    return;
  }
  // On the disk before it takes the name: a crash then leaves the whole
  // file or the old one, never a part of it under the name.
  if (SyncToDisk(fd_) != 0) Fail(errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 || !Rename(temporary_, path_)) {
    const int error = errno;
    ::unlink(temporary_.c_str());
    Fail(error);
  }
}

}  // namespace quorvane::exporter
