#pragma once

#include <chrono>
#include <string>

namespace quorvane {

// A wait as the texts show it: "60 s", "1.5 s", or "50 ms" where it is set
// shorter than a second.
inline std::string WaitText(std::chrono::milliseconds wait) {
  if (wait < std::chrono::seconds(1)) return std::to_string(wait.count()) + " ms";
  const auto tenths = (wait.count() + 50) / 100;
  return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") + " s";
}

}  // namespace quorvane
