#include <vector>

#include "definition/BlockLineLoop.h"
#include "definition/DefinitionReader.h"

namespace quorvane {
namespace {

// Working values of one course block, one per key in key table order;
// "ModuleName" appends to `modules` instead.
struct CourseValues {
  std::string course_id;
  std::string name;
  std::string parent_course_id;
  std::string audio_mode;
  std::string toolbar_display;
  std::string assistant;
  std::string quiz_status;
  std::string pre_post_status;
  std::string feedback_level;
  std::vector<std::string> modules;
};

}  // namespace

bool DefinitionReader::ProcessCourseDefinition(const std::string& database, LineReader& file) {
  const BlockInfo block{BlockKind::kCourse, file.LineNumber()};
  CourseValues values;
  // Room for the modules of most courses at once, instead of a new list at
  // every doubling.
  values.modules.reserve(16);
  const auto keys = CourseKeys();
  std::string* const targets[] = {
      &values.course_id,       &values.name,        &values.parent_course_id,
      &values.audio_mode,      &values.toolbar_display, &values.assistant,
      &values.quiz_status,     &values.pre_post_status, &values.feedback_level,
  };
  static_assert(std::size(targets) == 9, "one target per key before ModuleName");

  const auto store = [&](const KeySpec& spec, const KeyValue& value) {
    const auto index = static_cast<std::size_t>(&spec - keys.data());
    if (index < std::size(targets)) {
      targets[index]->assign(value.text);
    } else {
      values.modules.emplace_back(value.text);
    }
  };
  if (ReadBlockLines(file, block, keys, report_, store) != BlockEnd::kFinished) return false;

  report_.BlockRead(block, file.LineNumber());
  const bool course_stored = writers_.AddSubCourseRecord(
      database, values.course_id, values.name, values.parent_course_id, values.audio_mode,
      values.toolbar_display, values.feedback_level, values.assistant, values.quiz_status,
      values.pre_post_status);
  // The module writer runs whatever the course writer returned.
  const bool modules_stored = writers_.AddModuleNameRecord(database, values.course_id, values.modules);
  return course_stored && modules_stored;
}

}  // namespace quorvane
