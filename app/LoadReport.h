#pragma once

#include <string>

#include "common/DiagnosticChannel.h"
#include "database/LossLedger.h"
#include "database/StoreStage.h"

namespace quorvane {

// The fixed texts that begin and end a block: that it was found, and that
// it failed.
std::string FoundText(bool original_course);
std::string FalseText(bool original_course);

// Writes each block's fixed texts, in file order: that it was found, what
// its writers said, and that it failed.
class LoadReport final : public BlockReport {
 public:
  explicit LoadReport(DiagnosticChannel& diagnostics) : diagnostics_(diagnostics) {}

  void BlockBegun(const Block& block) override;
  void WriterText(std::string_view text) override { diagnostics_.Write(text); }
  void BlockEnded(const Block& block, bool result) override;

 private:
  DiagnosticChannel& diagnostics_;
};

// Says which blocks lost rows that writers had reported as stored, so that
// nothing is lost silently: each named with "returned FALSE.", as a block
// that failed.
class LossReport {
 public:
  explicit LossReport(DiagnosticChannel& diagnostics) : diagnostics_(diagnostics) {}

  void RowsLost(const std::string& database, const Loss& loss);
  bool AnyRowsLost() const { return rows_lost_; }

 private:
  DiagnosticChannel& diagnostics_;
  bool rows_lost_ = false;
};

}  // namespace quorvane
