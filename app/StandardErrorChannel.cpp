#include "app/StandardErrorChannel.h"

#include <unistd.h>
#ifndef _WIN32
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#endif

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "common/OneLineText.h"

namespace quorvane {
namespace {

#ifdef PIPE_BUF
static_assert(StandardErrorChannel::kHeldBytes <= PIPE_BUF, "a write of what is held must reach a pipe whole");
#endif

// A text as its line shows it: escaped, so that a path or value with a line
// break in it does not split it. In `escaped` where it had to be.
std::string_view Shown(std::string_view text, std::string& escaped) {
  if (!HoldsControlCharacter(text)) return text;
  escaped = OneLineText(text);
  return escaped;
}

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

StandardErrorChannel::~StandardErrorChannel() { Flush(); }

bool StandardErrorChannel::Hold(std::string_view shown) {
  if (shown.size() >= kHeldBytes - held_size_) return false;
  shown.copy(held_ + held_size_, shown.size());
  held_size_ += shown.size();
  held_[held_size_++] = '\n';
  return true;
}

void StandardErrorChannel::Write(std::string_view text) {
  std::string escaped;
  WriteShown(Shown(text, escaped));
}

void StandardErrorChannel::WriteShown(std::string_view shown) {
  if (overdue_) Flush();
  if (Hold(shown)) return;
  Flush();
  if (Hold(shown)) return;
  // Longer than a write of what is held: a write of its own.
  std::string line(shown);
  line += '\n';
  WriteAll(line.data(), line.size());
}

void StandardErrorChannel::Flush() {
  WriteAll(held_, held_size_);
  held_size_ = 0;
  overdue_ = false;
}

void StandardErrorChannel::WriteRaw(std::string_view bytes) {
  Flush();
  WriteAll(bytes.data(), bytes.size());
}

bool StandardErrorChannel::WriteWithoutWaiting(std::string_view text) {
  std::string escaped;
  const std::string_view shown = Shown(text, escaped);
  if (check_ == Check::kNone) {
    WriteShown(shown);
    return true;
  }
  if (overdue_ && !FlushWithoutWaiting()) return false;
  if (Hold(shown)) return true;
  // A line longer than a pipe takes in one piece may wait part way.
  if (shown.size() >= kHeldBytes || !FlushWithoutWaiting()) return false;
  return Hold(shown);
}

bool StandardErrorChannel::FlushWithoutWaiting() {
  if (held_size_ == 0) return true;
  if (check_ == Check::kNone) {
    Flush();
    return true;
  }
  if (!SendHeldWithoutWaiting()) {
    overdue_ = true;
    return false;
  }
  held_size_ = 0;
  overdue_ = false;
  return true;
}

#ifdef _WIN32
// Windows documents no call that tells whether a write to a pipe would wait
// for its reader, so no write is taken to wait.
StandardErrorChannel::StandardErrorChannel() = default;

bool StandardErrorChannel::SendHeldWithoutWaiting() {
  WriteAll(held_, held_size_);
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

bool StandardErrorChannel::SendHeldWithoutWaiting() {
  // A pipe with room takes up to PIPE_BUF bytes in one piece.
#ifdef RWF_NOWAIT
  // The write itself says whether the pipe has room, where asking first
  // (poll) would cost a call of its own.
  while (check_ == Check::kNoWaitWrite) {
    iovec whole{held_, held_size_};
    const ssize_t n = ::pwritev2(STDERR_FILENO, &whole, 1, -1, RWF_NOWAIT);
    if (n >= 0) {
      WriteAll(held_ + n, held_size_ - static_cast<std::size_t>(n));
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
  WriteAll(held_, held_size_);
  return true;
}
#endif

}  // namespace quorvane
