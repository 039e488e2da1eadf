/*
 * Brings text of unknown encoding to UTF-8. AsStoredText cuts the text at its first NUL, then
 * tests it with IsValidUtf8, and only a text that fails goes through Windows1252ToUtf8 into the
 * caller's storage. The order matters, since nearly any bytes can be read as Windows-1252 and only
 * the UTF-8 test can tell the two apart.
 */
#include "common/TextEncoding.h"

#include <cstdint>
#include <cstring>

namespace quorvane {
namespace {

// Code points of bytes 0x80..0x9F in Windows-1252.
constexpr std::uint16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Needs no four-byte form: the largest value passed here is 0x2122, from kHighControls.
void AppendUtf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

bool EightAscii(const unsigned char* at) {
  std::uint64_t eight;
  std::memcpy(&eight, at, 8);
  return (eight & 0x8080808080808080u) == 0;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  // Most values are ASCII throughout: eight bytes at a time, the last eight
  // (overlapping those before) included, settle them.
  if (text.size() >= 8) {
    while (end - p >= 8 && EightAscii(p)) p += 8;
    // With 13 bytes the loop above stops after 8, and bytes 5 to 12 are tested here.
    if (p == end || (end - p < 8 && EightAscii(end - 8))) return true;
  }
  while (p < end) {
    if (end - p >= 8 && EightAscii(p)) {
      p += 8;
      continue;
    }
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t length;
    std::uint32_t code_point;
    std::uint32_t minimum;
    if ((c & 0xE0) == 0xC0) {
      length = 2, code_point = c & 0x1F, minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, code_point = c & 0x0F, minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, code_point = c & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (p[i] & 0x3F);
    }
    // Catches overlong forms: C0 AF decodes to 0x2F, which is below the minimum of 0x80 for two
    // bytes.
    if (code_point < minimum || code_point > 0x10FFFF) return false;
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return false;
    p += length;
  }
  return true;
}

std::string Windows1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 && c < 0xA0) {
      // Byte 0x80 becomes 0x20AC, written as E2 82 AC.
      AppendUtf8(out, kHighControls[c - 0x80]);
    } else {
      // Outside 0x80 to 0x9F a byte's value is its code point: 0xE9 becomes C3 A9.
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::string_view AsStoredText(std::string_view text, std::string& storage) {
  // Without a NUL, find gives npos and substr keeps the whole text.
  text = text.substr(0, text.find('\0'));
  if (IsValidUtf8(text)) return text;
  // The view returned then points into `storage`, so it lasts only until the caller changes or
  // destroys that string.
  storage = Windows1252ToUtf8(text);
  return storage;
}

}  // namespace quorvane
