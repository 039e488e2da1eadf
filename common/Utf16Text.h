#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// UTF-8 to UTF-16, as ODBC's wide functions take texts on every platform.
// A malformed sequence becomes U+FFFD; stored texts never hold one.
std::u16string Utf8ToUtf16(std::string_view text);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace quorvane
