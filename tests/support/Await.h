#pragma once

#include <chrono>
#include <thread>

namespace quorvane::testing {

// How long a test waits for something that is bound to happen before it
// gives up: far beyond any wait that the thing stands for, on any machine,
// so that only a hang reaches it. The one bound of every such wait.
inline constexpr std::chrono::minutes kHangBound{3};

// Looks at `done` until it holds; false once kHangBound has passed without.
// A test then fails on the condition itself, not on a guess at the
// machine's speed.
template <class Condition>
bool Await(Condition&& done, std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
  const auto give_up = std::chrono::steady_clock::now() + kHangBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace quorvane::testing
