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
      ProcessOriginalCourseDefinition(database, file, [this, block](bool result) { report_.BlockEnded(block, result); });
    } else if (line == "#NewCourse") {
      const BlockInfo block{BlockKind::kCourse, file.LineNumber()};
      report_.BlockBegun(block);
      ProcessCourseDefinition(database, file, [this, block](bool result) { report_.BlockEnded(block, result); });
    } else {
      report_.LineSkipped(file.LineNumber(), line, nullptr);
    }
  }
}

}  // namespace quorvane
