#pragma once

#include <string_view>

#include "common/DiagnosticChannel.h"

namespace quorvane {

// Standard error: each text becomes one line, written at once.
class StandardErrorChannel final : public DiagnosticChannel {
 public:
  StandardErrorChannel();
  void Write(std::string_view text) override;
  bool WouldWait(std::size_t length) const override;

 private:
  bool pipe_ = false;  // a pipe or socket, whose reader may not keep up
};

}  // namespace quorvane
