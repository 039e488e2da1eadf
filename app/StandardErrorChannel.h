#pragma once

#include <string_view>

#include "common/DiagnosticChannel.h"

namespace quorvane {

// Standard error: each text becomes one line, written at once.
class StandardErrorChannel final : public DiagnosticChannel {
 public:
  StandardErrorChannel();
  void Write(std::string_view text) override;
  bool WriteWithoutWaiting(std::string_view text) override;

 private:
  enum class Check {
    kNone,        // a file or terminal: a write never waits for a reader
    kNoWaitWrite, // a pipe or socket that takes a write that fails rather than waits
    kPoll,        // a pipe or socket asked before each text whether it has room
  };
  Check check_ = Check::kNone;
};

}  // namespace quorvane
