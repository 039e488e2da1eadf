#pragma once

#include "common/DiagnosticChannel.h"

namespace quorvane {

// The debugger output of Windows (OutputDebugStringA): one call per text,
// with no line end added. A debugger or a monitor such as DebugView shows it.
class DebugStringChannel final : public DiagnosticChannel {
 public:
  void Write(std::string_view text) override;
};

}  // namespace quorvane
