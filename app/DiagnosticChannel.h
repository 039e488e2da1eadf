#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quorvane {

// Where the program's progress and error texts go, one text per write.
class DiagnosticChannel {
 public:
  virtual ~DiagnosticChannel() = default;
  virtual void Write(std::string_view text) = 0;
  // Passes on at once whatever texts the channel still holds back.
  virtual void Flush() {}
};

// Standard error: each text becomes one line. At a terminal each line is
// written at once. Otherwise lines are gathered and written whole, at most
// PIPE_BUF bytes at a time, so that they stay whole where several programs
// share a pipe or file; none waits longer than `kMaxDelay` while texts keep
// coming, and the destructor writes what is left.
class StandardErrorChannel final : public DiagnosticChannel {
 public:
  static constexpr std::chrono::milliseconds kMaxDelay{250};

  StandardErrorChannel();
  ~StandardErrorChannel() override;
  StandardErrorChannel(const StandardErrorChannel&) = delete;
  StandardErrorChannel& operator=(const StandardErrorChannel&) = delete;

  void Write(std::string_view text) override;
  void Flush() override;

 private:
  bool at_terminal_;
  std::string pending_;
  std::chrono::steady_clock::time_point first_pending_;
};

}  // namespace quorvane
