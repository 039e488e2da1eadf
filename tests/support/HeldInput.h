#pragma once

// Input whose length the test decides: a load reads what the test has let
// through and then waits for more exactly there, as on a pipe whose writer
// pauses, whatever the machine's speed.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "definition/LineReader.h"
#include "support/Await.h"
#include "support/RunProgram.h"

namespace quorvane::testing {

// The definition bytes of an in-process load in parts. Before each part
// after the first the source would wait, so the load first commits what it
// has read and writes its texts; then `before_part` runs, on the load's
// thread, and the part is read. The test acts there, at a point of the load
// it chose.
class PausingSource final : public ByteSource {
 public:
  PausingSource(std::vector<std::string> parts, std::function<void(std::size_t part)> before_part)
      : parts_(std::move(parts)), before_part_(std::move(before_part)) {}

  std::size_t Read(char* buffer, std::size_t capacity) override {
    if (offset_ == 0 && next_ > 0 && next_ < parts_.size()) before_part_(next_);
    if (next_ == parts_.size()) return 0;
    const std::string& part = parts_[next_];
    const std::size_t n = part.copy(buffer, capacity, offset_);
    offset_ += n;
    if (offset_ == part.size()) {
      ++next_;
      offset_ = 0;
    }
    return n;
  }
  bool WouldWait() override { return next_ > 0 && next_ < parts_.size() && offset_ == 0; }

 private:
  std::vector<std::string> parts_;
  std::function<void(std::size_t)> before_part_;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;
};

// A named pipe that the test writes and holds open, as the definition file
// of a program it starts: the program reads what has been written and waits
// for more until the test writes again or closes it.
class FifoInput {
 public:
  // Makes the pipe at `path`, a path of the test's own folder.
  explicit FifoInput(std::string path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_);
  }
  ~FifoInput() { Close(); }
  FifoInput(const FifoInput&) = delete;
  FifoInput& operator=(const FifoInput&) = delete;

  const std::string& Path() const { return path_; }

  // Waits until `reader` has opened the pipe; false when it ended first.
  bool Open(const ChildProgram& reader) {
    // Without O_NONBLOCK the open would wait for ever for a program that
    // failed before it opened its file.
    Await([&] {
      fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return fd_ >= 0 || !reader.Running();
    });
    return fd_ >= 0;
  }

  // Writes all of `bytes`, waiting while the pipe is full; false when the
  // reader has gone, or has read nothing for kHangBound.
  bool Write(std::string_view bytes) {
    // A reader that has gone makes the write fail, rather than end the test
    // on SIGPIPE.
    sigset_t pipe_signal;
    sigset_t before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    bool written = fd_ >= 0;
    while (written && !bytes.empty()) {
      pollfd room{fd_, POLLOUT, 0};
      const int hang = static_cast<int>(std::chrono::milliseconds(kHangBound).count());
      if (::poll(&room, 1, hang) != 1 || (room.revents & POLLOUT) == 0) {
        written = false;
        break;
      }
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) {
        if (errno == EPIPE) {
          const timespec now{};
          ::sigtimedwait(&pipe_signal, nullptr, &now);
        }
        written = false;
        break;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return written;
  }

  // The end of the input: the program reads up to here and goes on.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace quorvane::testing
