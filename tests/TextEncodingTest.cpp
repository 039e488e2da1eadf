/*
 * Checks the two paths of AsStoredText: valid UTF-8 comes back unchanged with the caller's storage
 * left empty, while a text with an invalid sequence is read whole as Windows-1252 and comes back
 * as UTF-8.
 */
#include <gtest/gtest.h>

#include "common/TextEncoding.h"

namespace quorvane {
namespace {

TEST(TextEncodingTest, ValidUtf8StaysAsItIs) {
  // The digit runs put the first byte outside ASCII at offsets 7, 8 and 15, at or just before a
  // multiple of eight, where a scan that takes eight bytes at a time could slip.
  for (const char* text : {"", "plain", "Caf\xC3\xA9", "\xE2\x82\xAC 5", "\xF0\x9F\x98\x80",
                           "A long ASCII run, then Caf\xC3\xA9, then \xF0\x9F\x98\x80 and ASCII again",
                           "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC then eight or more plain bytes",
                           "1234567\xC3\xA9", "12345678\xC3\xA9", "123456789012345\xC3\xA9", "exactly8"}) {
    std::string storage;
    EXPECT_EQ(AsStoredText(text, storage), text);
    EXPECT_TRUE(storage.empty()) << "no copy for " << text;
  }
}

TEST(TextEncodingTest, AnythingElseIsReadAsWindows1252) {
  // An invalid sequence is converted byte by byte: the cut E2 82 becomes two characters, U+00E2
  // and U+201A, stored as C3 A2 and E2 80 9A.
  const std::pair<std::string, std::string> cases[] = {
      {"Caf\xE9", "Caf\xC3\xA9"},
      {"\x80 5", "\xE2\x82\xAC 5"},
      {"\x93quoted\x94", "\xE2\x80\x9Cquoted\xE2\x80\x9D"},
      {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},  // undefined bytes kept
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                                       // overlong form is not UTF-8
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},                       // surrogate is not UTF-8
      {"\xC3", "\xC3\x83"},                                                   // cut sequence
      {"Eight or more plain bytes, Caf\xE9", "Eight or more plain bytes, Caf\xC3\xA9"},
      {"Eight plain\xA9" "bytes after", "Eight plain\xC2\xA9" "bytes after"},   // stray continuation byte
      {"Cut after eight plain bytes \xE2\x82", "Cut after eight plain bytes \xC3\xA2\xE2\x80\x9A"},
      // A last byte outside ASCII, after texts of 7, 8 and 15 plain bytes.
      {"1234567\xE9", "1234567\xC3\xA9"},
      {"12345678\xE9", "12345678\xC3\xA9"},
      {"123456789012345\xE9", "123456789012345\xC3\xA9"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_FALSE(IsValidUtf8(input));
    std::string storage;
    EXPECT_EQ(AsStoredText(input, storage), expected);
  }
}

}  // namespace
}  // namespace quorvane
