#include "definition/BlockLineLoop.h"

#include <algorithm>

#include "definition/Text.h"
#include "definition/ValueReaders.h"

namespace quorvane {
namespace {

constexpr std::string_view kEndMarker = "#END";

struct Failure {
  AbandonReason reason;
  std::string_view value_text;
};

// Reads the value of a line that carries `rule`; a failure names its cause.
std::optional<Failure> ReadKeyValue(std::string_view line, const KeyRule& rule, KeyValue& value,
                                    std::string_view& value_text) {
  if (line.size() == rule.key.size()) return Failure{AbandonReason::kKeyWithoutValue, {}};
  // The key is followed by a space or a tab; only a space separates a value.
  if (line[rule.key.size()] != ' ') return Failure{AbandonReason::kKeyFollowedByTab, {}};
  // That space is the line's first (no key holds one): the value text
  // follows it.
  value_text = TrimWhiteSpace(line.substr(rule.key.size() + 1));
  switch (rule.form) {
    case ValueForm::kWord:
      value.text = value_text;
      return std::nullopt;
    case ValueForm::kQuotedText:
      if (const auto unquoted = UnquoteValue(value_text)) {
        value.text = *unquoted;
        return std::nullopt;
      }
      return Failure{AbandonReason::kQuotesMissing, value_text};
    case ValueForm::kInteger:
      value.number = DecimalValue(value_text);
      return std::nullopt;
    case ValueForm::kEnumerated:
      if (std::find(rule.allowed.begin(), rule.allowed.end(), value_text) != rule.allowed.end()) {
        value.text = value_text;
        return std::nullopt;
      }
      return Failure{AbandonReason::kValueNotAllowed, value_text};
  }
  return std::nullopt;
}

}  // namespace

BlockEnd ReadBlockLines(LineReader& file, const BlockInfo& block, std::span<const KeyRule> keys,
                        ReaderReport& report,
                        FunctionRef<void(const KeyRule&, const KeyValue&)> store) {
  const KeyIndex index(keys);
  std::string_view raw;
  while (file.ReadLine(raw)) {
    const std::string_view line = TrimWhiteSpace(raw);
    if (line.empty() || line.front() == ';') continue;
    if (line == kEndMarker) return BlockEnd::kFinished;
    const KeyRule* rule = index.Find(line);
    if (rule == nullptr) {
      report.LineSkipped(file.LineNumber(), line, &block);
      continue;
    }
    KeyValue value;
    std::string_view value_text;
    if (const auto failure = ReadKeyValue(line, *rule, value, value_text)) {
      report.BlockAbandoned(block, file.LineNumber(), failure->reason, rule, failure->value_text);
      return BlockEnd::kAbandoned;
    }
    report.KeyRead(block, file.LineNumber(), *rule, value_text);
    store(*rule, value);
  }
  report.BlockAbandoned(block, file.LineNumber(), AbandonReason::kEndOfFile, nullptr, {});
  return BlockEnd::kAbandoned;
}

}  // namespace quorvane
