/*
 * Converts between UTF-8 and UTF-16, putting U+FFFD in place of what is malformed instead of
 * failing. Utf8ToUtf16 and Utf16ToUtf8 take a whole text at once. Utf16Decoder takes bytes in
 * pieces and carries at most one odd byte and one high surrogate from a Decode call to the next,
 * so pieces must come in order and Finish must follow the last.
 */
#include "common/Utf16Text.h"

namespace quorvane {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(std::u16string& out, char32_t code) {
  if (code < 0x10000) {
    out.push_back(static_cast<char16_t>(code));
  } else {
    // U+1F600 leaves 0xF600 here, whose upper ten bits give D83D and lower ten DE00.
    code -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
  }
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: no sequence yields more units than it has bytes.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07, least = 0x10000;
    }
    // The lead byte always counts as taken, so the loop moves on even when it is invalid. Taking
    // stops at the first byte that is no continuation: E2 82 41 gives one U+FFFD for the first two
    // bytes, then the letter A.
    std::size_t taken = 1;
    while (length > 0 && taken < length && i + taken < text.size() &&
           (static_cast<unsigned char>(text[i + taken]) & 0xC0) == 0x80) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + taken]) & 0x3F);
      ++taken;
    }
    const bool whole = length > 0 && taken == length;
    if (!whole || code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = kReplacement;
    AppendUtf16(out, code);
    i += taken;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    // A high surrogate at the very end, or before anything but a low one, falls to the next
    // branch, and the unit after it is read on its own.
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = kReplacement;
    }
    AppendUtf8(out, code);
  }
  return out;
}

void Utf16Decoder::Decode(std::string_view bytes, std::string& out) {
  const auto unit_of = [this](unsigned char first, unsigned char second) {
    return static_cast<char16_t>(big_endian_ ? (first << 8) | second : (second << 8) | first);
  };
  const auto take = [this, &out](char16_t unit) {
    // Zero can mean none, as a kept unit lies in D800 to DBFF.
    if (high_surrogate_ != 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (unit - 0xDC00));
        high_surrogate_ = 0;
        return;
      }
      // The kept surrogate has no partner, but the current unit is still handled below and may
      // itself be a high surrogate to keep.
      AppendUtf8(out, kReplacement);
      high_surrogate_ = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_surrogate_ = unit;
    } else {
      AppendUtf8(out, unit >= 0xDC00 && unit <= 0xDFFF ? kReplacement : unit);
    }
  };
  std::size_t i = 0;
  // The kept byte is the first half of a unit that this piece's first byte completes; an empty
  // piece leaves it kept.
  if (odd_byte_kept_ && !bytes.empty()) {
    take(unit_of(odd_byte_, static_cast<unsigned char>(bytes[0])));
    odd_byte_kept_ = false;
    i = 1;
  }
  for (; i + 1 < bytes.size(); i += 2) {
    take(unit_of(static_cast<unsigned char>(bytes[i]), static_cast<unsigned char>(bytes[i + 1])));
  }
  if (i < bytes.size()) {
    odd_byte_ = static_cast<unsigned char>(bytes[i]);
    odd_byte_kept_ = true;
  }
}

void Utf16Decoder::Finish(std::string& out) {
  // The surrogate came before the odd byte, and each gets its own U+FFFD.
  if (high_surrogate_ != 0) AppendUtf8(out, kReplacement);
  if (odd_byte_kept_) AppendUtf8(out, kReplacement);
  high_surrogate_ = 0;
  odd_byte_kept_ = false;
}

}  // namespace quorvane
