#pragma once

#include <cstddef>
#include <optional>

#include "definition/ReaderReport.h"
#include "tools/check/CheckState.h"

namespace quorvane::check {

// Turns what the definition reader finds into findings: why a block is not
// loaded, lines it skips, and values a load reads otherwise than written.
class ReaderFindings final : public ReaderReport {
 public:
  explicit ReaderFindings(CheckState& state) : state_(state) {}

  void BlockBegun(const BlockInfo& block) override;
  void KeyRead(const BlockInfo& block, std::size_t line, const KeyRule& key, std::string_view value_text) override;
  void LineSkipped(std::size_t line, std::string_view trimmed, const BlockInfo* block) override;
  void BlockAbandoned(const BlockInfo& block, std::size_t line, AbandonReason reason, const KeyRule* key,
                      std::string_view value_text) override;
  void BlockRead(const BlockInfo& block, std::size_t end_line) override;
  // The block's writers ran (or, for a block the reader abandoned, did
  // not) with `result`.
  void BlockStored(const BlockInfo& block, bool result);

  // The file has been read to its end, or as far as it can be: the
  // findings held go out.
  void FileEnded();

 private:
  void SkippedInBlock(std::size_t line, std::string_view text);
  void SkippedOutside(std::size_t line, std::string_view text);
  void CloseRun();

  // Lines outside blocks that belong together get one finding, at the first:
  // the lines after a line that looks like a marker or a key, up to an
  // "#END" or the next block. After an abandoned block the rest of its lines
  // get none, since its error explains them.
  struct SkippedRun {
    std::optional<std::size_t> finding;  // the finding to extend, if any
    std::size_t first_line;
    std::size_t last_line;
  };
  std::optional<SkippedRun> run_;
  CheckState& state_;
};

}  // namespace quorvane::check
