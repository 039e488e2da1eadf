#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "definition/LineReader.h"
#include "support/Await.h"

namespace quorvane::testing {

// The test's side of a HeldSource: where the load has stopped, and when it
// goes on.
class SourceGate {
 public:
  // Waits until the source has stopped at its hold number `hold` (from 0);
  // false when only a hang kept it from getting there.
  bool AwaitHeld(std::size_t hold) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangBound, [&] { return held_ > hold; });
  }
  // Lets the source go on from the hold it waits at.
  void Release() {
    const std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  // Lets it go on for good, through every hold: for a test that stops early.
  void Open() {
    const std::lock_guard lock(mutex_);
    released_ = static_cast<std::size_t>(-1) / 2;
    changed_.notify_all();
  }

 private:
  friend class HeldSource;

  void Hold() {
    std::unique_lock lock(mutex_);
    const std::size_t hold = held_++;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ > hold; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t held_ = 0;
  std::size_t released_ = 0;
};

// Definition bytes that stop at the offsets `holds` (ascending) until the
// test lets them go on, as a slow disk would: Read waits there without
// saying beforehand that it would (WouldWait), so that the load keeps its
// batch open meanwhile, just as it is, for as long as the test wants.
class HeldSource final : public ByteSource {
 public:
  HeldSource(std::string bytes, std::vector<std::size_t> holds, std::shared_ptr<SourceGate> gate)
      : bytes_(std::move(bytes)), holds_(std::move(holds)), gate_(std::move(gate)) {}

  std::size_t Read(char* buffer, std::size_t capacity) override {
    while (next_hold_ < holds_.size() && position_ >= holds_[next_hold_]) {
      gate_->Hold();
      ++next_hold_;
    }
    const std::size_t until = next_hold_ < holds_.size() ? holds_[next_hold_] : bytes_.size();
    const std::size_t n = std::min(capacity, until - position_);
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::vector<std::size_t> holds_;
  std::shared_ptr<SourceGate> gate_;
  std::size_t position_ = 0;
  std::size_t next_hold_ = 0;
};

}  // namespace quorvane::testing
