#pragma once

#include <cstddef>
#include <string>

#include "common/DiagnosticChannel.h"
#include "database/engines/CourseDatabases.h"
#include "definition/ReaderReport.h"

namespace quorvane {

// Turns what the reader finds into the program's fixed texts, and tells the
// databases where blocks end so that they commit only whole blocks. Events
// come in file order (InOrderReport keeps them behind late answers).
class LoadReport final : public ReaderReport {
 public:
  LoadReport(DiagnosticChannel& diagnostics, CourseDatabases& databases)
      : diagnostics_(diagnostics), databases_(databases) {}

  void BlockBegun(const BlockInfo& block) override;
  void KeyRead(const BlockInfo& block, std::size_t line, const KeyRule& key, std::string_view value_text) override;
  // Only the block's ID, which names it in a loss.
  bool HearsKey(const KeyRule& key) const override;
  void BlockEnded(const BlockInfo& block, bool result) override;

 private:
  DiagnosticChannel& diagnostics_;
  CourseDatabases& databases_;
  std::string block_id_;  // the ID that the current block's key lines gave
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
