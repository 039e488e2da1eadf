#include "app/StandardErrorChannel.h"

#include <unistd.h>
#ifndef _WIN32
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#endif

#include <cerrno>
#include <climits>
#include <string>

#include "common/OneLineText.h"

namespace quorvane {
namespace {

// A text as the line that goes out: escaped, so that a path or value with
// a line break in it does not split it, and ended. Put together on the
// stack unless it is long.
class Line {
 public:
  explicit Line(std::string_view text) {
    if (HoldsControlCharacter(text)) {
      escaped_ = OneLineText(text);
      text = escaped_;
    }
    size_ = text.size() + 1;
    if (size_ > sizeof short_line_) {
      long_line_.resize(size_);
      data_ = long_line_.data();
    }
    text.copy(data_, text.size());
    data_[text.size()] = '\n';
  }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  const char* Data() const { return data_; }
  std::size_t Size() const { return size_; }

 private:
  std::string escaped_;
  char short_line_[256];
  std::string long_line_;
  char* data_ = short_line_;
  std::size_t size_ = 0;
};

// One write per text keeps lines whole when several programs share stderr.
void WriteAll(const char* data, std::size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report to; the run goes on
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void StandardErrorChannel::Write(std::string_view text) {
  const Line line(text);
  WriteAll(line.Data(), line.Size());
}

#ifdef _WIN32
// Windows documents no call that tells whether a write to a pipe would wait
// for its reader, so no text is taken to wait.
StandardErrorChannel::StandardErrorChannel() = default;

bool StandardErrorChannel::WriteWithoutWaiting(std::string_view text) {
  Write(text);
  return true;
}
#else
StandardErrorChannel::StandardErrorChannel() {
  struct stat info {};
  if (::fstat(STDERR_FILENO, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) {
#ifdef RWF_NOWAIT
    check_ = Check::kNoWaitWrite;
#else
    check_ = Check::kPoll;
#endif
  }
}

bool StandardErrorChannel::WriteWithoutWaiting(std::string_view text) {
  const Line line(text);
  if (check_ == Check::kNone) {
    WriteAll(line.Data(), line.Size());
    return true;
  }
  // A pipe with room takes PIPE_BUF bytes at once; a longer line may wait
  // part way.
  if (line.Size() > PIPE_BUF) return false;
#ifdef RWF_NOWAIT
  // The write itself says whether the pipe has room, where asking first
  // (poll) would cost a call of its own for every text.
  while (check_ == Check::kNoWaitWrite) {
    iovec whole{const_cast<char*>(line.Data()), line.Size()};
    const ssize_t n = ::pwritev2(STDERR_FILENO, &whole, 1, -1, RWF_NOWAIT);
    if (n >= 0) {
      WriteAll(line.Data() + n, line.Size() - static_cast<std::size_t>(n));
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return false;
    // A kernel whose pipes refuse such writes: asked first from now on.
    if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) {
      check_ = Check::kPoll;
      break;
    }
    return true;  // nowhere left to report to; the run goes on
  }
#endif
  pollfd ready{STDERR_FILENO, POLLOUT, 0};
  if (::poll(&ready, 1, 0) == 0) return false;
  WriteAll(line.Data(), line.Size());
  return true;
}
#endif

}  // namespace quorvane
