/*
 * Copies text byte by byte into one line, with IsControl deciding both which bytes are escaped and
 * what HoldsControlCharacter reports, so the two agree.
 */
#include "common/OneLineText.h"

#include <algorithm>

namespace quorvane {
namespace {

bool IsControl(char c) {
  // Compared unsigned: where char is signed, a UTF-8 byte such as 0xC3 would be negative and count
  // as below 0x20.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

void AppendOneLineText(std::string& line, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    if (!IsControl(c)) {
      line += c;
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      const auto byte = static_cast<unsigned char>(c);
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0xF];
    }
  }
}

std::string OneLineText(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  AppendOneLineText(line, text);
  return line;
}

bool HoldsControlCharacter(std::string_view text) { return std::any_of(text.begin(), text.end(), IsControl); }

}  // namespace quorvane
