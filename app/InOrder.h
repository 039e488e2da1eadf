#pragma once

#include <cstddef>
#include <string_view>

#include "common/DiagnosticChannel.h"
#include "database/AnswerOrder.h"
#include "definition/ReaderReport.h"

namespace quorvane {

// A channel whose texts go out behind the late answers of blocks stored
// together (AnswerOrder), at once when none wait.
class InOrderChannel final : public DiagnosticChannel {
 public:
  InOrderChannel(DiagnosticChannel& channel, AnswerOrder& order) : channel_(channel), order_(order) {}
  void Write(std::string_view text) override;

 private:
  DiagnosticChannel& channel_;
  AnswerOrder& order_;
};

// The reader's events, each passed on behind the late answers of blocks
// stored together (AnswerOrder), at once when none wait: a report hears
// them in file order, among the results of the blocks before them.
class InOrderReport final : public ReaderReport {
 public:
  InOrderReport(ReaderReport& report, AnswerOrder& order) : report_(report), order_(order) {}

  void BlockBegun(const BlockInfo& block) override;
  void KeyRead(const BlockInfo& block, std::size_t line, const KeyRule& key, std::string_view value_text) override;
  bool HearsKey(const KeyRule& key) const override { return report_.HearsKey(key); }
  void LineSkipped(std::size_t line, std::string_view trimmed, const BlockInfo* block) override;
  void BlockAbandoned(const BlockInfo& block, std::size_t line, AbandonReason reason, const KeyRule* key,
                      std::string_view value_text) override;
  void BlockRead(const BlockInfo& block, std::size_t end_line) override;
  void BlockEnded(const BlockInfo& block, bool result) override;

 private:
  ReaderReport& report_;
  AnswerOrder& order_;
};

}  // namespace quorvane
