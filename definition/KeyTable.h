#pragma once

#include <span>
#include <string_view>

namespace quorvane {

enum class ValueForm { kWord, kQuotedText, kInteger, kEnumerated };

// One entry of a block's key table.
struct KeySpec {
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
const KeySpec* FindCarriedKey(std::string_view line, std::span<const KeySpec> keys);

// Key tables of the two blocks, in table order.
std::span<const KeySpec> OriginalCourseKeys();
std::span<const KeySpec> CourseKeys();

}  // namespace quorvane
