#pragma once

#include "app/Notice.h"

namespace quorvane {

// One line "caption: text" on standard error. When a user sits at a console
// (standard input and standard error both a console) it then waits for
// Enter; scripts and redirected runs never wait.
class ConsoleNotice final : public Notice {
 public:
  void Show(std::string_view caption, std::string_view text) override;
};

}  // namespace quorvane
