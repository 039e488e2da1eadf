#include "definition/KeyTable.h"

#include <algorithm>
#include <stdexcept>

namespace quorvane {
namespace {

// An integer key fills a count, every other key a text.
template <class... Targets>
constexpr bool TargetsFitForms(std::span<const KeyRule> keys) {
  return std::ranges::all_of(keys, [](const KeyRule& rule) {
    const bool count = std::holds_alternative<OriginalCourseCount>(rule.target);
    const bool of_block = (std::holds_alternative<Targets>(rule.target) || ...);
    return of_block && count == (rule.form == ValueForm::kInteger) &&
           rule.allowed.empty() == (rule.form != ValueForm::kEnumerated);
  });
}
static_assert(TargetsFitForms<OriginalCourseText, OriginalCourseCount>(kOriginalCourseKeys));
static_assert(TargetsFitForms<CourseText, AppendsModuleName>(kCourseKeys));

}  // namespace

KeyIndex::KeyIndex(std::span<const KeyRule> keys) : keys_(keys) {
  if (keys_.size() > 255) throw std::length_error("a key table holds at most 255 keys");
  // Filled from the last key back, so that each chain lists keys in table order.
  for (std::size_t i = keys_.size(); i-- > 0;) {
    if (keys_[i].key.empty()) continue;
    auto& first = first_[static_cast<unsigned char>(keys_[i].key.front())];
    next_[i] = first;
    first = static_cast<std::uint8_t>(i + 1);
  }
}

const KeyRule* KeyIndex::Find(std::string_view line) const {
  if (line.empty()) return nullptr;
  for (std::uint8_t at = first_[static_cast<unsigned char>(line.front())]; at != 0; at = next_[at - 1]) {
    if (LineCarriesKey(line, keys_[at - 1].key)) return &keys_[at - 1];
  }
  return nullptr;
}

}  // namespace quorvane
