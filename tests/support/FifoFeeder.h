#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace quorvane::testing {

// A FIFO that a program reads as its definition file, written by the test,
// so that the test decides how long the load lasts: the file ends only at
// Finish. A thread writes what is fed as fast as the program reads it; with
// FeedOverAndOver the program never runs out of input, and so never
// commits for want of it (a program commits before a read that would wait).
class FifoFeeder {
 public:
  // Makes the FIFO `path` and holds it open, so that a program opens it at
  // once and never reads an end that the test did not give.
  explicit FifoFeeder(std::string path);
  // Cut.
  ~FifoFeeder();
  FifoFeeder(const FifoFeeder&) = delete;
  FifoFeeder& operator=(const FifoFeeder&) = delete;

  const std::string& Path() const { return path_; }

  // Bytes to write after those fed before.
  void Feed(std::string bytes);
  // After what was fed, `bytes` again and again, each copy whole, until
  // Finish or Cut.
  void FeedOverAndOver(std::string bytes);
  // The file ends once what was fed is written, the copy being written
  // included. Returns at once: the program may take its time to read it.
  void Finish();
  // The file ends now; what is not written yet is dropped. For a program
  // that was killed, which reads nothing more. Returns once the FIFO is closed.
  void Cut();

 private:
  void Write();
  // Waits until the FIFO has room or the test cuts; false on the cut.
  bool AwaitRoom();

  std::string path_;
  int fifo_ = -1;
  int wake_[2] = {-1, -1};  // a byte here wakes the writer for Cut
  std::mutex mutex_;
  std::condition_variable fed_;
  std::deque<std::string> queue_;
  std::string repeated_;
  bool finishing_ = false;
  bool cut_ = false;
  std::thread writer_;
};

}  // namespace quorvane::testing
