#include "definition/ValueReaders.h"

#include <algorithm>

#include "definition/Text.h"

namespace quorvane {

KeyLineRead ReadKeyValue(std::string_view line, const KeyRule& rule) {
  KeyLineRead read;
  if (line.size() == rule.key.size()) {
    read.failure = AbandonReason::kKeyWithoutValue;
    return read;
  }
  // The key is followed by a space or a tab; only a space separates a value.
  if (line[rule.key.size()] != ' ') {
    read.failure = AbandonReason::kKeyFollowedByTab;
    return read;
  }
  // That space is the line's first (no key holds one): the value text
  // follows it.
  read.value_text = TrimWhiteSpace(line.substr(rule.key.size() + 1));
  switch (rule.form) {
    case ValueForm::kWord:
      read.value.text = read.value_text;
      break;
    case ValueForm::kQuotedText:
      if (const auto unquoted = UnquoteValue(read.value_text)) {
        read.value.text = *unquoted;
      } else {
        read.failure = AbandonReason::kQuotesMissing;
      }
      break;
    case ValueForm::kInteger:
      read.value.number = DecimalValue(read.value_text);
      break;
    case ValueForm::kEnumerated:
      if (std::find(rule.allowed.begin(), rule.allowed.end(), read.value_text) != rule.allowed.end()) {
        read.value.text = read.value_text;
      } else {
        read.failure = AbandonReason::kValueNotAllowed;
      }
      break;
  }
  return read;
}

std::int32_t DecimalValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsWhiteSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Unsigned arithmetic gives the two's-complement wrap without overflow UB.
  std::uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

std::optional<std::string_view> UnquoteValue(std::string_view value_text) {
  if (value_text.empty() || value_text.front() != '"' || value_text.back() != '"') {
    return std::nullopt;
  }
  if (value_text.size() == 1) return std::string_view{};
  return value_text.substr(1, value_text.size() - 2);
}

}  // namespace quorvane
