#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// UTF-8 to UTF-16, as ODBC's wide functions take texts on every platform.
// A malformed sequence becomes U+FFFD; stored texts never hold one.
std::u16string Utf8ToUtf16(std::string_view text);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-16 bytes of either byte order, arriving in pieces, to UTF-8 as
// Utf16ToUtf8 gives it for the whole text: a code unit or a surrogate pair
// split between two pieces is decoded whole.
class Utf16Decoder {
 public:
  explicit Utf16Decoder(bool big_endian) : big_endian_(big_endian) {}

  // Appends the UTF-8 of `bytes` to `out`, keeping back what a later piece
  // completes.
  void Decode(std::string_view bytes, std::string& out);
  // The bytes have ended: what was kept back (an odd byte, a high surrogate
  // without its low one) becomes U+FFFD.
  void Finish(std::string& out);

 private:
  bool big_endian_;
  bool odd_byte_kept_ = false;
  unsigned char odd_byte_ = 0;
  char16_t high_surrogate_ = 0;  // 0: none kept
};

}  // namespace quorvane
