#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "app/DiagnosticChannel.h"
#include "database/Engine.h"
#include "definition/ReaderReport.h"

namespace quorvane {

// Turns what the reader finds into the program's fixed texts, and tells the
// engine where blocks end so that it commits only whole blocks.
class LoadReport final : public ReaderReport {
 public:
  LoadReport(DiagnosticChannel& diagnostics, Engine& engine) : diagnostics_(diagnostics), engine_(engine) {}

  void BlockBegun(const BlockInfo& block) override;
  void BlockEnded(const BlockInfo& block, bool result) override;

  // The database threw away rows reported as stored: say which, so that
  // nothing is lost silently.
  void RowsLost(const std::string& database, const std::string& reason);

 private:
  DiagnosticChannel& diagnostics_;
  Engine& engine_;
  std::size_t current_block_line_ = 0;
  std::optional<std::size_t> uncommitted_since_;  // first block since the last commit
};

}  // namespace quorvane
