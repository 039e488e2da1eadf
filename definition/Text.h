#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

// The six characters every trim in the program removes: tab, line feed,
// vertical tab, form feed, carriage return and space. Bytes 128..255 are
// never white space, whatever the locale says.
constexpr bool IsWhiteSpace(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

std::string_view TrimWhiteSpace(std::string_view text);

// A text of `count` copies of `c`; empty for a count of 0 or less.
std::string RepeatChar(char c, std::int32_t count);

}  // namespace quorvane
