/*
 * Finds the block markers and lets the matching block reader consume lines from the same
 * LineReader, so that this loop resumes right after the block's "#END" or the line that abandoned
 * it.
 */
#include "definition/DefinitionReader.h"
#include "definition/Text.h"

namespace quorvane {

void DefinitionReader::ProcessFile(LineReader& file, const std::string& database) {
  std::string_view raw;
  while (file.ReadLine(raw)) {
    const std::string_view line = TrimWhiteSpace(raw);
    if (line.empty() || line.front() == ';') continue;
    if (line == "#NewOriginalCourse") {
      const BlockInfo block{BlockKind::kOriginalCourse, file.LineNumber()};
      report_.BlockBegun(block);
      // The result's call holds no more than fits in a std::function without
      // an allocation: the kind is the branch's.
      ProcessOriginalCourseDefinition(database, file, [this, line = block.marker_line](bool result) {
        report_.BlockEnded({BlockKind::kOriginalCourse, line}, result);
      });
    } else if (line == "#NewCourse") {
      const BlockInfo block{BlockKind::kCourse, file.LineNumber()};
      report_.BlockBegun(block);
      // The callback may run after this iteration, so it copies the marker's line number; this
      // reader must still exist then.
      ProcessCourseDefinition(database, file, [this, line = block.marker_line](bool result) {
        report_.BlockEnded({BlockKind::kCourse, line}, result);
      });
    } else {
      // The rest of an abandoned block also lands here, line by line, until the next marker.
      report_.LineSkipped(file.LineNumber(), line, nullptr);
    }
  }
}

}  // namespace quorvane
