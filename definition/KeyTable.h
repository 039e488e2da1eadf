#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane {

enum class ValueForm { kWord, kQuotedText, kInteger, kEnumerated };

// One entry of a block's key table.
struct KeyRule {
  std::string_view key;
  ValueForm form;
  std::span<const std::string_view> allowed = {};  // enumerated keys only
};

// A line carries a key when it begins with the key and the key is followed by
// a space, a tab or the end of the line. Text that merely contains a key's
// name (in a value, after other text, as part of a longer word) carries none.
constexpr bool LineCarriesKey(std::string_view line, std::string_view key) {
  if (!line.starts_with(key)) return false;
  if (line.size() == key.size()) return true;
  const char next = line[key.size()];
  return next == ' ' || next == '\t';
}

// The key that a trimmed line carries, or null.
const KeyRule* FindCarriedKey(std::string_view line, std::span<const KeyRule> keys);

// The keys of a table by their first byte: FindCarriedKey for every line of a
// block, comparing each line only with the keys that begin like it.
class KeyIndex {
 public:
  // Throws std::length_error for more than 255 keys.
  explicit KeyIndex(std::span<const KeyRule> keys);
  const KeyRule* Find(std::string_view line) const;

 private:
  std::span<const KeyRule> keys_;
  // 1 + the index of the first key that begins with a byte, and of the next
  // key after each that begins alike; 0 for none.
  std::array<std::uint8_t, 256> first_{};
  std::array<std::uint8_t, 256> next_{};
};

// Key tables of the two blocks, in table order.
std::span<const KeyRule> OriginalCourseKeys();
std::span<const KeyRule> CourseKeys();

}  // namespace quorvane
