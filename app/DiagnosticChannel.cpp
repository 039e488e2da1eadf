#include "app/DiagnosticChannel.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane {
namespace {

void WriteAll(std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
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

StandardErrorChannel::StandardErrorChannel() : at_terminal_(::isatty(STDERR_FILENO) == 1) {}

StandardErrorChannel::~StandardErrorChannel() { Flush(); }

void StandardErrorChannel::Write(std::string_view text) {
  // A write of at most PIPE_BUF bytes reaches a pipe in one piece.
  if (pending_.size() + text.size() + 1 > PIPE_BUF) Flush();
  const auto now = std::chrono::steady_clock::now();
  if (pending_.empty()) first_pending_ = now;
  pending_.append(text);
  pending_.push_back('\n');
  if (at_terminal_ || pending_.size() > PIPE_BUF || now - first_pending_ >= kMaxDelay) Flush();
}

void StandardErrorChannel::Flush() {
  WriteAll(pending_);
  pending_.clear();
}

}  // namespace quorvane
