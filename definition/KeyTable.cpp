#include "definition/KeyTable.h"

#include <array>
#include <stdexcept>

namespace quorvane {
namespace {

constexpr std::array<std::string_view, 3> kAudioModes{"ON", "OFF", "AUTO"};
constexpr std::array<std::string_view, 3> kToolbarDisplays{"TEXTICONS", "TEXT", "ICONS"};
constexpr std::array<std::string_view, 2> kOnOff{"ON", "OFF"};
constexpr std::array<std::string_view, 3> kFeedbackLevels{"FULL", "NONE", "PARTIAL"};

constexpr std::array<KeyRule, 4> kOriginalCourseKeys{{
    {"OriginalCourseID", ValueForm::kWord},
    {"OriginalCourseName", ValueForm::kQuotedText},
    {"NoOfBlankTopicsStates", ValueForm::kInteger},
    {"NoOfBlankActionStates", ValueForm::kInteger},
}};

constexpr std::array<KeyRule, 10> kCourseKeys{{
    {"CourseID", ValueForm::kWord},
    {"CourseName", ValueForm::kQuotedText},
    {"ParentCourseID", ValueForm::kWord},
    {"AudioMode", ValueForm::kEnumerated, kAudioModes},
    {"ToolbarDisplay", ValueForm::kEnumerated, kToolbarDisplays},
    {"Assistant", ValueForm::kEnumerated, kOnOff},
    {"QuizStatus", ValueForm::kEnumerated, kOnOff},
    {"PrePostStatus", ValueForm::kEnumerated, kOnOff},
    {"FeedbackLevel", ValueForm::kEnumerated, kFeedbackLevels},
    {"ModuleName", ValueForm::kQuotedText},
}};

}  // namespace

const KeyRule* FindCarriedKey(std::string_view line, std::span<const KeyRule> keys) {
  // No key holds a space or a tab, so at most one key is the line's first
  // word. Most keys differ from it in their first byte, which is tried first.
  if (line.empty()) return nullptr;
  for (const KeyRule& rule : keys) {
    if (!rule.key.empty() && rule.key.front() == line.front() && LineCarriesKey(line, rule.key)) return &rule;
  }
  return nullptr;
}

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

std::span<const KeyRule> OriginalCourseKeys() { return kOriginalCourseKeys; }
std::span<const KeyRule> CourseKeys() { return kCourseKeys; }

}  // namespace quorvane
