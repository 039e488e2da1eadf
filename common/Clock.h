#pragma once

#include <chrono>

namespace quorvane {

// The one way the program reads the time and waits for it to pass, so that
// tests can run its timing rules on a clock they drive and never sleep to
// see them. Handed in at start-up; the program's is SteadyClock().
class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Returns once `duration` has passed on this clock; at once for none.
  virtual void SleepFor(Duration duration) = 0;
};

// The machine's steady clock, for the whole run.
Clock& SteadyClock();

}  // namespace quorvane
