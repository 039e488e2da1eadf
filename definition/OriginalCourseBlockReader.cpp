#include "definition/BlockLineLoop.h"
#include "definition/DefinitionReader.h"

namespace quorvane {

bool DefinitionReader::ProcessOriginalCourseDefinition(const std::string& database, LineReader& file) {
  const BlockInfo block{BlockKind::kOriginalCourse, file.LineNumber()};
  std::string id;
  std::string name;
  // A count line that is missing counts 0: no blank states.
  std::int32_t topic_states = 0;
  std::int32_t action_states = 0;

  const auto store = [&](const KeyRule& rule, const KeyValue& value) {
    if (rule.key == "OriginalCourseID") {
      id.assign(value.text);
    } else if (rule.key == "OriginalCourseName") {
      name.assign(value.text);
    } else if (rule.key == "NoOfBlankTopicsStates") {
      topic_states = value.number;
    } else {
      action_states = value.number;
    }
  };
  if (ReadBlockLines(file, block, OriginalCourseKeys(), report_, store) != BlockEnd::kFinished) {
    return false;
  }
  report_.BlockRead(block, file.LineNumber());
  return writers_.AddOriginalCourseRecord(database, id, name, topic_states, action_states);
}

}  // namespace quorvane
