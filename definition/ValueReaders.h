#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// The value text of a key line: everything after the line's first space,
// trimmed. None when the line holds no space.
std::optional<std::string_view> ValueText(std::string_view line);

// The decimal rule: optional sign, then digits in 32-bit two's-complement
// arithmetic (wrapping, no range check), stopping at the first non-digit.
// A text that does not start with a number gives 0.
std::int32_t DecimalValue(std::string_view text);

// Each reader stores into `target` only when it returns true.
bool ReadWordValue(std::string_view line, std::string& target);
bool ReadQuotedValue(std::string_view line, std::string& target);
bool ReadIntegerValue(std::string_view line, std::int32_t& target);

// The quoted-text test on a value text: begins and ends with a double quote.
// A single double quote passes and gives the empty text.
std::optional<std::string_view> UnquoteValue(std::string_view value_text);

}  // namespace quorvane
