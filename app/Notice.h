#pragma once

#include <string_view>

namespace quorvane {

// Stands in for a modal message box.
class Notice {
 public:
  virtual ~Notice() = default;
  virtual void Show(std::string_view caption, std::string_view text) = 0;
};

// One line "caption: text" on standard error. When a user sits at a terminal
// (standard input and standard error both terminals) it then waits for Enter;
// scripts never wait.
class TerminalNotice final : public Notice {
 public:
  void Show(std::string_view caption, std::string_view text) override;
};

}  // namespace quorvane
