/*
 * Turns the begin, failure and later loss of blocks into texts on a diagnostic channel. Both
 * reports take the failure text from FalseText, so a block lost at a commit reads like one that
 * failed at once.
 */
#include "app/LoadReport.h"

namespace quorvane {

std::string FoundText(bool original_course) {
  return original_course ? "Found Original Course definition." : "Found Course definition.";
}

std::string FalseText(bool original_course) {
  return original_course ? "ProcessOriginalCourseDefinition returned FALSE." : "ProcessCourseDefinition returned FALSE.";
}

void LoadReport::BlockBegun(const Block& block) { diagnostics_.Write(FoundText(block.IsOriginalCourse())); }

void LoadReport::BlockEnded(const Block& block, bool result) {
  // Success has no text of its own.
  if (!result) diagnostics_.Write(FalseText(block.IsOriginalCourse()));
}

void LossReport::RowsLost(const std::string& database, const Loss& loss) {
  // Never reset: a later commit that succeeds does not bring these rows back.
  rows_lost_ = true;
  const std::string count = std::to_string(loss.blocks.size());
  // Every other kind is told as a rollback.
  const bool in_doubt = loss.kind == CommitOutcome::Kind::kInDoubt;
  if (in_doubt) {
    diagnostics_.Write("The connection to the course database " + database + " broke (" + loss.reason +
                       ") before the server had made the rows of " + count +
                       " block(s) durable; they may or may not be stored. Run the file again to complete the load.");
  } else {
    diagnostics_.Write("The course database " + database + " rolled back the rows stored for " + count +
                       " block(s) (" + loss.reason + "); they are not stored. Run the file again to store them.");
  }
  for (const BlockRef& block : loss.blocks) {
    diagnostics_.Write(FalseText(block.original_course) + " " +
                       (block.original_course ? "OriginalCourseID " : "CourseID ") + block.id + " (block of line " +
                       std::to_string(block.line) + ") " + (in_doubt ? "may not be stored." : "is not stored."));
  }
}

}  // namespace quorvane
