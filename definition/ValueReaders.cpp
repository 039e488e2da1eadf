#include "definition/ValueReaders.h"

#include "definition/Text.h"

namespace quorvane {

std::optional<std::string_view> ValueText(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  return TrimWhiteSpace(line.substr(space + 1));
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

bool ReadWordValue(std::string_view line, std::string& target) {
  const auto value = ValueText(line);
  if (!value) return false;
  target.assign(*value);
  return true;
}

bool ReadQuotedValue(std::string_view line, std::string& target) {
  const auto value = ValueText(line);
  if (!value) return false;
  const auto unquoted = UnquoteValue(*value);
  if (!unquoted) return false;
  target.assign(*unquoted);
  return true;
}

bool ReadIntegerValue(std::string_view line, std::int32_t& target) {
  const auto value = ValueText(line);
  if (!value) return false;
  target = DecimalValue(*value);
  return true;
}

}  // namespace quorvane
