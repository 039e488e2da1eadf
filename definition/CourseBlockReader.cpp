#include "definition/BlockLineLoop.h"
#include "definition/DefinitionReader.h"

namespace quorvane {

bool DefinitionReader::ProcessCourseDefinition(const std::string& database, LineReader& file) {
  const BlockInfo block{BlockKind::kCourse, file.LineNumber()};
  CourseBlockValues& values = course_values_;
  values.Clear(spare_module_names_);
  const auto keys = CourseKeys();
  std::string* const targets[] = {
      &values.course_id,       &values.name,        &values.parent_course_id,
      &values.audio_mode,      &values.toolbar_display, &values.assistant,
      &values.quiz_status,     &values.pre_post_status, &values.feedback_level,
  };
  static_assert(std::size(targets) == 9, "one target per key before ModuleName");

  const auto store = [&](const KeyRule& rule, const KeyValue& value) {
    const auto index = static_cast<std::size_t>(&rule - keys.data());
    if (index < std::size(targets)) {
      targets[index]->assign(value.text);
    } else {
      values.AddModuleName(value.text, spare_module_names_);
    }
  };
  if (ReadBlockLines(file, block, keys, report_, store) != BlockEnd::kFinished) return false;

  report_.BlockRead(block, file.LineNumber());
  return writers_.StoreCourseBlock(database, values);
}

}  // namespace quorvane
