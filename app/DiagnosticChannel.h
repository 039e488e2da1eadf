#pragma once

#include <string_view>

#include "common/DiagnosticChannel.h"

namespace quorvane {

// Standard error: each text becomes one line, written at once.
class StandardErrorChannel final : public DiagnosticChannel {
 public:
  void Write(std::string_view text) override;
};

}  // namespace quorvane
