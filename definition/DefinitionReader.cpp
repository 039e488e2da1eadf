/*
 * Splits a file into blocks. ProcessFile looks for marker lines, and the matching block reader
 * then takes its lines from the same LineReader, so the loop resumes after "#END" or after the
 * line that abandoned the block. Values reach the shared block_ through the member pointer in each
 * key's rule.
 */
#include "definition/DefinitionReader.h"

#include "definition/BlockLineLoop.h"
#include "definition/Text.h"

namespace quorvane {

void DefinitionReader::ProcessFile(LineReader& file, BlockSink& blocks) {
  std::string_view raw;
  while (file.ReadLine(raw)) {
    const std::string_view line = TrimWhiteSpace(raw);
    if (line.empty() || line.front() == ';') continue;
    if (line == "#NewOriginalCourse") {
      ProcessOriginalCourseDefinition(file, block_);
    } else if (line == "#NewCourse") {
      ProcessCourseDefinition(file, block_);
    } else {
      report_.LineSkipped(file.LineNumber(), line, nullptr);
      // Passes over Take, which would otherwise hand the previous block to the sink again.
      continue;
    }
    blocks.Take(block_);
  }
}

void DefinitionReader::ProcessOriginalCourseDefinition(LineReader& file, Block& block) {
  // Built before any further line is read, while LineNumber() is still the marker's.
  const BlockInfo info{BlockKind::kOriginalCourse, file.LineNumber()};
  report_.BlockBegun(info);
  block.kind = info.kind;
  block.marker_line = info.marker_line;
  OriginalCourseValues& values = block.original;
  values.Clear();
  const auto store = [&](const KeyRule& rule, const KeyValue& value) {
    if (const auto* text = std::get_if<OriginalCourseText>(&rule.target)) {
      (values.*(*text)).assign(value.text);
    } else if (const auto* count = std::get_if<OriginalCourseCount>(&rule.target)) {
      // A repeated key overwrites the earlier value, so the last line counts.
      values.*(*count) = value.number;
    }
  };
  block.ending = ReadBlockLines(file, info, kOriginalCourseKeys, report_, store);
  if (block.Finished()) report_.BlockRead(info, file.LineNumber());
}

void DefinitionReader::ProcessCourseDefinition(LineReader& file, Block& block) {
  const BlockInfo info{BlockKind::kCourse, file.LineNumber()};
  report_.BlockBegun(info);
  block.kind = info.kind;
  block.marker_line = info.marker_line;
  CourseBlockValues& values = block.course;
  // After a block with three module names, three texts are spare; the next block's first name
  // takes one and leaves two.
  values.Clear(spare_module_names_);
  const auto store = [&](const KeyRule& rule, const KeyValue& value) {
    if (const auto* text = std::get_if<CourseText>(&rule.target)) {
      (values.*(*text)).assign(value.text);
    } else {
      values.AddModuleName(value.text, spare_module_names_);
    }
  };
  block.ending = ReadBlockLines(file, info, kCourseKeys, report_, store);
  if (block.Finished()) report_.BlockRead(info, file.LineNumber());
}

}  // namespace quorvane
