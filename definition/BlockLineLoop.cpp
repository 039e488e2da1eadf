/*
 * Works through one block's lines, turning each key line into a call of `store`, until the end
 * marker, a value that cannot be read or the end of the file settles how the block ended.
 */
#include "definition/BlockLineLoop.h"

#include "definition/Text.h"

namespace quorvane {

BlockEnding ReadBlockLines(LineReader& file, const BlockInfo& block, std::span<const KeyRule> keys,
                        ReaderReport& report,
                        FunctionRef<void(const KeyRule&, const KeyValue&)> store) {
  const KeyIndex index(keys);
  std::string_view raw;
  while (file.ReadLine(raw)) {
    const std::string_view line = TrimWhiteSpace(raw);
    if (line.empty() || line.front() == ';') continue;
    if (line == "#END") return BlockEnding::kFinished;
    const KeyRule* rule = index.Find(line);
    // An unknown line does not end the block. A "#NewCourse" before "#END" also lands here, so it
    // starts no new block.
    if (rule == nullptr) {
      report.LineSkipped(file.LineNumber(), line, &block);
      continue;
    }
    const KeyLineRead read = ReadKeyValue(line, *rule);
    if (read.failure) {
      report.BlockAbandoned(block, file.LineNumber(), *read.failure, rule, read.value_text);
      return BlockEnding::kAbandoned;
    }
    report.KeyRead(block, file.LineNumber(), *rule, read.value_text);
    store(*rule, read.value);
    // Must follow `store`, whose value may still point into the gathered line.
    file.ReleaseLongLine();
  }
  report.BlockAbandoned(block, file.LineNumber(), AbandonReason::kEndOfFile, nullptr, {});
  return BlockEnding::kAbandoned;
}

}  // namespace quorvane
