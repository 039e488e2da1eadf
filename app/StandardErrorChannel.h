#pragma once

#include <cstddef>
#include <string_view>

#include "common/DiagnosticChannel.h"

namespace quorvane {

// Standard error: each text becomes one line. Whole lines are gathered into
// one write of up to kHeldBytes, which a pipe takes in one piece, so lines
// stay whole when several programs share it; a write per text would wake
// the reader of a pipe for every text. What is held goes out at Flush, when
// the next text does not fit, and when the channel goes.
class StandardErrorChannel final : public DiagnosticChannel {
 public:
  // PIPE_BUF on Linux, and the least of any platform that Quorvane runs on.
  static constexpr std::size_t kHeldBytes = 4096;

  StandardErrorChannel();
  ~StandardErrorChannel() override;
  StandardErrorChannel(const StandardErrorChannel&) = delete;
  StandardErrorChannel& operator=(const StandardErrorChannel&) = delete;

  void Write(std::string_view text) override;
  bool WriteWithoutWaiting(std::string_view text) override;
  void Flush() override;
  bool FlushWithoutWaiting() override;
  // After what is held, `bytes` as they are: not a text, but what a
  // terminal shows in place (TerminalChannel).
  void WriteRaw(std::string_view bytes);

 private:
  // `shown` (escaped already) and its line end added to what is held;
  // false, and nothing added, when they do not fit.
  bool Hold(std::string_view shown);
  void WriteShown(std::string_view shown);
  // One write of what is held, unless it would wait; false when it would.
  bool SendHeldWithoutWaiting();

  enum class Check {
    kNone,        // a file or terminal: a write never waits for a reader
    kNoWaitWrite, // a pipe or socket that takes a write that fails rather than waits
    kPoll,        // a pipe or socket asked before each write whether it has room
  };
  Check check_ = Check::kNone;
  char held_[kHeldBytes];
  std::size_t held_size_ = 0;
  // A flush without waiting found the pipe full: what is held goes out
  // before anything more is taken.
  bool overdue_ = false;
};

}  // namespace quorvane
