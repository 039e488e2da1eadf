/*
 * Reads one course block into the reader's reused values and passes them to the writers; `done` is
 * called here only for an abandoned block and is otherwise moved on to them.
 */
#include "definition/BlockLineLoop.h"
#include "definition/DefinitionReader.h"

namespace quorvane {

void DefinitionReader::ProcessCourseDefinition(const std::string& database, LineReader& file,
                                               RecordWriters::BlockDone done) {
  const BlockInfo block{BlockKind::kCourse, file.LineNumber()};
  CourseBlockValues& values = course_values_;
  // Cleared on entry, because an abandoned block leaves its partial values behind.
  values.Clear(spare_module_names_);
  const auto store = [&](const KeyRule& rule, const KeyValue& value) {
    if (const auto* text = std::get_if<CourseText>(&rule.target)) {
      (values.*(*text)).assign(value.text);
    } else {
      values.AddModuleName(value.text, spare_module_names_);
    }
  };
  if (ReadBlockLines(file, block, kCourseKeys, report_, store) != BlockEnd::kFinished) return done(false);

  report_.BlockRead(block, file.LineNumber());
  writers_.StoreCourseBlock(database, values, std::move(done));
}

}  // namespace quorvane
