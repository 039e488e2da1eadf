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
  // Makes the pipe at `path`, a path of the test's own folder, and holds it
  // open from the start (for reading too, which never waits), so that the
  // program's open never waits and its reads wait for the test's writes, not
  // for a writer to come (some systems would end the file there).
  explicit FifoInput(std::string path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_);
    fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("open " + path_);
  }
  ~FifoInput() { Close(); }
  FifoInput(const FifoInput&) = delete;
  FifoInput& operator=(const FifoInput&) = delete;

  const std::string& Path() const { return path_; }

  // Writes all of `bytes`, waiting while the pipe is full; false when
  // `reader` ended first.
  bool Write(std::string_view bytes, const ChildProgram& reader) {
    while (fd_ >= 0 && !bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      // Full: until the reader takes some, or is gone.
      bool room = false;
      Await(
          [&] {
            pollfd out{fd_, POLLOUT, 0};
            room = ::poll(&out, 1, 10) == 1;
            return room || !reader.Running();
          },
          std::chrono::milliseconds(0));
      if (!room) return false;
    }
    return fd_ >= 0;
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
