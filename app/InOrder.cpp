#include "app/InOrder.h"

#include <optional>
#include <string>

namespace quorvane {

// Each passes its event on at once when no block waits, without a deferred
// call to pay for; a deferred one keeps copies of the texts it shows.

void InOrderChannel::Write(std::string_view text) {
  if (!order_.Waiting()) return channel_.Write(text);
  order_.Later([this, text = std::string(text)] { channel_.Write(text); });
}

void InOrderReport::BlockBegun(const BlockInfo& block) {
  if (!order_.Waiting()) return report_.BlockBegun(block);
  order_.Later([this, block] { report_.BlockBegun(block); });
}

void InOrderReport::KeyRead(const BlockInfo& block, std::size_t line, const KeyRule& key,
                            std::string_view value_text) {
  if (!order_.Waiting()) return report_.KeyRead(block, line, key, value_text);
  // Most keys' values are of no use to the report: a copy of each would
  // cost thousands of them per flush.
  if (!report_.HearsKey(key)) return;
  order_.Later([this, block, line, &key, value = std::string(value_text)] {
    report_.KeyRead(block, line, key, value);
  });
}

void InOrderReport::LineSkipped(std::size_t line, std::string_view trimmed, const BlockInfo* block) {
  if (!order_.Waiting()) return report_.LineSkipped(line, trimmed, block);
  std::optional<BlockInfo> kept;
  if (block != nullptr) kept = *block;
  order_.Later([this, line, text = std::string(trimmed), kept] {
    report_.LineSkipped(line, text, kept ? &*kept : nullptr);
  });
}

void InOrderReport::BlockAbandoned(const BlockInfo& block, std::size_t line, AbandonReason reason,
                                   const KeyRule* key, std::string_view value_text) {
  if (!order_.Waiting()) return report_.BlockAbandoned(block, line, reason, key, value_text);
  order_.Later([this, block, line, reason, key, value = std::string(value_text)] {
    report_.BlockAbandoned(block, line, reason, key, value);
  });
}

void InOrderReport::BlockRead(const BlockInfo& block, std::size_t end_line) {
  if (!order_.Waiting()) return report_.BlockRead(block, end_line);
  order_.Later([this, block, end_line] { report_.BlockRead(block, end_line); });
}

void InOrderReport::BlockEnded(const BlockInfo& block, bool result) {
  if (!order_.Waiting()) return report_.BlockEnded(block, result);
  order_.Later([this, block, result] { report_.BlockEnded(block, result); });
}

}  // namespace quorvane
