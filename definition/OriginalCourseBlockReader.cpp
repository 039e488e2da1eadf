/*
 * Reads one original course block into the reader's reused values and, once it is finished,
 * reports it and hands the values and the callback to the writers.
 */
#include "definition/BlockLineLoop.h"
#include "definition/DefinitionReader.h"

namespace quorvane {

void DefinitionReader::ProcessOriginalCourseDefinition(const std::string& database, LineReader& file,
                                                       RecordWriters::BlockDone done) {
  const BlockInfo block{BlockKind::kOriginalCourse, file.LineNumber()};
  OriginalCourseValues& values = original_values_;
  values.Clear();
  const auto store = [&](const KeyRule& rule, const KeyValue& value) {
    // A repeated key overwrites the earlier value, so the last one counts.
    if (const auto* text = std::get_if<OriginalCourseText>(&rule.target)) {
      (values.*(*text)).assign(value.text);
    } else if (const auto* count = std::get_if<OriginalCourseCount>(&rule.target)) {
      values.*(*count) = value.number;
    }
  };
  // An abandoned block stores nothing, and `done` hears false before this call returns.
  if (ReadBlockLines(file, block, kOriginalCourseKeys, report_, store) != BlockEnd::kFinished) return done(false);

  report_.BlockRead(block, file.LineNumber());
  writers_.StoreOriginalCourseBlock(database, values, std::move(done));
}

}  // namespace quorvane
