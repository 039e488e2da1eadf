#include "definition/Text.h"

namespace quorvane {

std::string_view TrimWhiteSpace(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsWhiteSpace(text[begin])) ++begin;
  while (end > begin && IsWhiteSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string RepeatChar(char c, std::int32_t count) {
  if (count <= 0) return {};
  return std::string(static_cast<std::size_t>(count), c);
}

}  // namespace quorvane
