#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// Windows speaks UTF-16; the program's texts and paths are UTF-8. Invalid
// input (a lone surrogate, a stray byte) becomes U+FFFD.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

}  // namespace quorvane
