/*
 * Checks that OneLineText turns control characters into visible escapes and keeps all other bytes,
 * and that HoldsControlCharacter is true for just the texts so changed.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/OneLineText.h"

namespace quorvane {
namespace {

TEST(OneLineTextTest, ControlCharactersAreEscapedAndNothingElse) {
  using namespace std::string_literals;
  // The s suffix keeps what follows the zero byte, where a plain literal would end.
  const std::pair<std::string, std::string> cases[] = {
      {"courses.db", "courses.db"},
      {"c.db\nx", "c.db\\nx"},
      {"a\r\nb", "a\\r\\nb"},
      {"tab\there", "tab\\x09here"},
      {"\x1B[31mred\x7F", "\\x1B[31mred\\x7F"},
      {"nul\0end"s, "nul\\x00end"},
      {"C:\\My Files\\n.db", "C:\\My Files\\n.db"},  // a backslash stays as it is
      {"caf\xC3\xA9 \xE9", "caf\xC3\xA9 \xE9"},      // so do bytes from 0x80 on
      {"", ""},
  };
  for (const auto& [text, line] : cases) {
    EXPECT_EQ(OneLineText(text), line) << line;
    EXPECT_EQ(HoldsControlCharacter(text), text != line) << line;
  }
}

}  // namespace
}  // namespace quorvane
