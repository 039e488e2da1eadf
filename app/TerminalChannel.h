#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/StandardErrorChannel.h"
#include "common/DiagnosticChannel.h"

namespace quorvane {

// A line at a terminal that shows where a load is, rewritten in place.
class StatusLine {
 public:
  virtual ~StatusLine() = default;
  // Shows `line` (without a line end, shorter than a terminal is wide) in
  // place of the status line, after the texts held back.
  virtual void ShowStatus(std::string_view line) = 0;
  virtual void ClearStatus() = 0;
};

// Standard error at a terminal: the texts, one line each, and below them a
// status line that shows where a load is. The status line is rewritten in
// place and cleared before each text, so that it never mixes with them;
// it is the terminal's alone and never reaches a file or a pipe.
class TerminalChannel final : public DiagnosticChannel, public StatusLine {
 public:
  explicit TerminalChannel(StandardErrorChannel& texts) : texts_(texts) {}
  ~TerminalChannel() override { ClearStatus(); }
  TerminalChannel(const TerminalChannel&) = delete;
  TerminalChannel& operator=(const TerminalChannel&) = delete;

  void Write(std::string_view text) override {
    ClearStatus();
    texts_.Write(text);
  }
  bool WriteWithoutWaiting(std::string_view text) override {
    ClearStatus();
    return texts_.WriteWithoutWaiting(text);
  }
  void Flush() override { texts_.Flush(); }
  bool FlushWithoutWaiting() override { return texts_.FlushWithoutWaiting(); }

  void ShowStatus(std::string_view line) override;
  void ClearStatus() override;

 private:
  StandardErrorChannel& texts_;
  std::size_t shown_ = 0;  // the length of the status line on the screen
};

}  // namespace quorvane
