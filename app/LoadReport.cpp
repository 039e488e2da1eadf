/*
 * Follows a block from its beginning to its result, writes the fixed texts and keeps the ID read
 * on the way, so that the end of the block can be handed to the databases with what names it. When
 * stored rows are lost later, the loss brings such names back and is told block by block.
 */
#include "app/LoadReport.h"

namespace quorvane {
namespace {

std::string FalseText(bool original_course) {
  return original_course ? "ProcessOriginalCourseDefinition returned FALSE." : "ProcessCourseDefinition returned FALSE.";
}

}  // namespace

void LoadReport::BlockBegun(const BlockInfo& block) {
  // Without this, a block that gives no ID would end under the ID of the block before it.
  block_id_.clear();
  diagnostics_.Write(block.kind == BlockKind::kOriginalCourse ? "Found Original Course definition."
                                                              : "Found Course definition.");
}

void LoadReport::KeyRead(const BlockInfo&, std::size_t, const KeyRule& key, std::string_view value_text) {
  // InOrderReport asks HearsKey only for events it defers, so other keys do arrive here. A
  // repeated ID key overwrites: the last value names the block.
  if (HearsKey(key)) block_id_.assign(value_text);
}

bool LoadReport::HearsKey(const KeyRule& key) const { return key.key == "OriginalCourseID" || key.key == "CourseID"; }

void LoadReport::BlockEnded(const BlockInfo& block, bool result) {
  const bool original_course = block.kind == BlockKind::kOriginalCourse;
  // Written before EndOfBlock, which may commit: texts held back go out ahead of a commit, and
  // this one should be among them.
  if (!result) diagnostics_.Write(FalseText(original_course));
  databases_.EndOfBlock(BlockEnd{original_course, block.marker_line, block_id_, !result});
}

void LossReport::RowsLost(const std::string& database, const Loss& loss) {
  // Never cleared, so a single loss marks the whole run.
  rows_lost_ = true;
  const std::string count = std::to_string(loss.blocks.size());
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
