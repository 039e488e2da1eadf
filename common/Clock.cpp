/*
 * Backs the Clock interface with std::chrono::steady_clock and a sleep of the calling thread,
 * through one instance that all callers share.
 */
#include "common/Clock.h"

#include <thread>

namespace quorvane {
namespace {

class MachineClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void SleepFor(Duration duration) override {
    if (duration > Duration::zero()) std::this_thread::sleep_for(duration);
  }
};

}  // namespace

Clock& SteadyClock() {
  static MachineClock clock;
  return clock;
}

}  // namespace quorvane
