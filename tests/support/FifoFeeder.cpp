#include "support/FifoFeeder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace quorvane::testing {
namespace {

// As much as Linux lets a user give a pipe: the program's reads find more
// input waiting, however late the writer's thread gets to run.
constexpr int kPipeBytes = 1 << 20;

}  // namespace

FifoFeeder::FifoFeeder(std::string path) : path_(std::move(path)) {
  if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_);
  // Open for reading too: the program's open does not wait for a writer,
  // and a write never fails for want of a reader.
  fifo_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fifo_ < 0 || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("open " + path_);
  ::fcntl(fifo_, F_SETPIPE_SZ, kPipeBytes);  // the default size where refused
  writer_ = std::thread([this] { Write(); });
}

FifoFeeder::~FifoFeeder() {
  Cut();
  ::close(wake_[0]);
  ::close(wake_[1]);
  ::unlink(path_.c_str());
}

void FifoFeeder::Feed(std::string bytes) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(bytes));
  }
  fed_.notify_one();
}

void FifoFeeder::FeedOverAndOver(std::string bytes) {
  {
    const std::lock_guard lock(mutex_);
    repeated_ = std::move(bytes);
  }
  fed_.notify_one();
}

void FifoFeeder::Finish() {
  {
    const std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  fed_.notify_one();
}

void FifoFeeder::Cut() {
  {
    const std::lock_guard lock(mutex_);
    cut_ = true;
  }
  fed_.notify_one();
  (void)!::write(wake_[1], "x", 1);
  if (writer_.joinable()) writer_.join();
}

bool FifoFeeder::AwaitRoom() {
  pollfd ends[2] = {{fifo_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
  while (::poll(ends, 2, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return (ends[1].revents & POLLIN) == 0;
}

void FifoFeeder::Write() {
  for (bool open = true; open;) {
    std::string part;
    {
      std::unique_lock lock(mutex_);
      fed_.wait(lock, [&] { return cut_ || finishing_ || !queue_.empty() || !repeated_.empty(); });
      if (cut_) break;
      if (!queue_.empty()) {
        part = std::move(queue_.front());
        queue_.pop_front();
      } else if (finishing_) {
        break;
      } else {
        part = repeated_;
      }
    }
    for (std::size_t written = 0; open && written < part.size();) {
      const ssize_t n = ::write(fifo_, part.data() + written, part.size() - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        open = AwaitRoom();
      } else if (n < 0 && errno != EINTR) {
        open = false;
      }
    }
  }
  ::close(fifo_);
}

}  // namespace quorvane::testing
