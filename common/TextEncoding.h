#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// True for well-formed UTF-8 (no overlong forms, surrogates or code points
// beyond U+10FFFF).
bool IsValidUtf8(std::string_view text);

// Windows-1252 to UTF-8. The five bytes that code page leaves undefined map
// to the C1 control of the same value, so no byte is lost.
std::string Windows1252ToUtf8(std::string_view text);

// Values are stored as UTF-8: valid UTF-8 as it stands, anything else read as
// Windows-1252; and up to their first NUL byte, as a C string holds them,
// on every engine alike (PostgreSQL stores no NUL in a text). Returns
// `text` itself, or the part of it before the NUL, when it needs no
// conversion, otherwise the converted text in `storage`.
std::string_view AsStoredText(std::string_view text, std::string& storage);

}  // namespace quorvane
