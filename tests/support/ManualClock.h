#pragma once

#include <functional>
#include <utility>
#include <mutex>
#include <vector>

#include "common/Clock.h"

namespace quorvane::testing {

// A clock that the test drives: time stands still until the test advances
// it or the code under test sleeps, which advances it at once by the sleep
// and notes it. Timing rules then show as exact values, and no test waits
// in real time to see them.
class ManualClock final : public Clock {
 public:
  TimePoint Now() override {
    const std::lock_guard lock(mutex_);
    return now_;
  }
  void SleepFor(Duration duration) override {
    std::function<void(Duration)> on_sleep;
    {
      const std::lock_guard lock(mutex_);
      sleeps_.push_back(duration);
      if (duration > Duration::zero()) now_ += duration;
      on_sleep = on_sleep_;
    }
    if (on_sleep) on_sleep(duration);
  }

  void Advance(Duration duration) {
    const std::lock_guard lock(mutex_);
    now_ += duration;
  }
  // Time since the clock was made.
  Duration Elapsed() {
    const std::lock_guard lock(mutex_);
    return now_ - TimePoint{};
  }
  // The sleeps asked for since the last call, in order.
  std::vector<Duration> TakeSleeps() {
    const std::lock_guard lock(mutex_);
    return std::exchange(sleeps_, {});
  }
  // Runs after each sleep: what the rest of the world does meanwhile.
  void OnSleep(std::function<void(Duration)> action) {
    const std::lock_guard lock(mutex_);
    on_sleep_ = std::move(action);
  }

 private:
  std::mutex mutex_;
  TimePoint now_{};
  std::vector<Duration> sleeps_;
  std::function<void(Duration)> on_sleep_;
};

}  // namespace quorvane::testing
