#pragma once

#include <string_view>

namespace quorvane {

// Where the program's progress and error texts go, one text per write.
class DiagnosticChannel {
 public:
  virtual ~DiagnosticChannel() = default;
  virtual void Write(std::string_view text) = 0;
};

// Standard error: each text becomes one line, written at once.
class StandardErrorChannel final : public DiagnosticChannel {
 public:
  void Write(std::string_view text) override;
};

}  // namespace quorvane
