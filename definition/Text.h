#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

// The six characters every trim in the program removes: tab, line feed,
// vertical tab, form feed, carriage return and space. Bytes 128..255 are
// never white space, whatever the locale says.
constexpr bool IsWhiteSpace(char c) {
  constexpr std::uint64_t kSet = (std::uint64_t{1} << '\t') | (std::uint64_t{1} << '\n') |
                                 (std::uint64_t{1} << '\v') | (std::uint64_t{1} << '\f') |
                                 (std::uint64_t{1} << '\r') | (std::uint64_t{1} << ' ');
  const auto byte = static_cast<unsigned char>(c);
  return byte <= ' ' && ((kSet >> byte) & 1) != 0;
}

// Every line read goes through here, so it is inline.
constexpr std::string_view TrimWhiteSpace(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsWhiteSpace(text[begin])) ++begin;
  while (end > begin && IsWhiteSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// A text of `count` copies of `c`; empty for a count of 0 or less.
std::string RepeatChar(char c, std::int32_t count);

}  // namespace quorvane
