// OpenFileSource on POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "definition/FileSources.h"

namespace quorvane {
namespace {

class FileSource final : public ByteSource {
 public:
  FileSource(int fd, bool stream) : fd_(fd), stream_(stream) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::size_t Read(char* buffer, std::size_t capacity) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, capacity);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) {
        throw std::system_error(errno, std::generic_category(), "reading the definition file");
      }
    }
  }

  bool WouldWait() override {
    if (!stream_) return false;
    pollfd ready{fd_, POLLIN, 0};
    return ::poll(&ready, 1, 0) == 0;
  }

 private:
  int fd_;
  bool stream_;  // a pipe, socket or device: data may be slow to come
};

}  // namespace

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path) {
  // An embedded NUL would silently shorten the path the system sees.
  if (path.find('\0') != std::string::npos) return nullptr;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FileSource>(fd, !S_ISREG(info.st_mode));
}

}  // namespace quorvane
