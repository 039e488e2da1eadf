#include "app/LoadReport.h"

namespace quorvane {

void LoadReport::BlockBegun(const BlockInfo& block) {
  current_block_line_ = block.marker_line;
  if (!uncommitted_since_) uncommitted_since_ = block.marker_line;
  diagnostics_.Write(block.kind == BlockKind::kOriginalCourse ? "Found Original Course definition."
                                                              : "Found Course definition.");
}

void LoadReport::BlockEnded(const BlockInfo& block, bool result) {
  if (!result) {
    diagnostics_.Write(block.kind == BlockKind::kOriginalCourse ? "ProcessOriginalCourseDefinition returned FALSE."
                                                                : "ProcessCourseDefinition returned FALSE.");
  }
  if (engine_.EndOfBlock()) uncommitted_since_.reset();
}

void LoadReport::RowsLost(const std::string& database, const std::string& reason) {
  const std::size_t since = uncommitted_since_.value_or(current_block_line_);
  diagnostics_.Write("The course database " + database + " rolled back the rows stored for the blocks from line " +
                     std::to_string(since) + " on (" + reason + "); they are not stored. Run the file again to store them.");
  // Work after the loss starts a new batch within the current block.
  uncommitted_since_ = current_block_line_;
}

}  // namespace quorvane
