#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "definition/BlockValues.h"

namespace quorvane {

enum class ValueForm { kWord, kQuotedText, kInteger, kEnumerated };

// Where a key's value goes in its block's values: a text or a count, or the
// end of the course's module name list.
using OriginalCourseText = std::string OriginalCourseValues::*;
using OriginalCourseCount = std::int32_t OriginalCourseValues::*;
using CourseText = std::string CourseBlockValues::*;
struct AppendsModuleName {};
using KeyTarget = std::variant<OriginalCourseText, OriginalCourseCount, CourseText, AppendsModuleName>;

// One entry of a block's key table.
struct KeyRule {
  std::string_view key;
  ValueForm form;
  KeyTarget target;
  std::span<const std::string_view> allowed = {};  // enumerated keys only
};

inline constexpr std::array<std::string_view, 3> kAudioModes{"ON", "OFF", "AUTO"};
inline constexpr std::array<std::string_view, 3> kToolbarDisplays{"TEXTICONS", "TEXT", "ICONS"};
inline constexpr std::array<std::string_view, 2> kOnOff{"ON", "OFF"};
inline constexpr std::array<std::string_view, 3> kFeedbackLevels{"FULL", "NONE", "PARTIAL"};

// The key tables of the two blocks, in table order.
inline constexpr std::array<KeyRule, 4> kOriginalCourseKeys{{
    {"OriginalCourseID", ValueForm::kWord, &OriginalCourseValues::original_course_id},
    {"OriginalCourseName", ValueForm::kQuotedText, &OriginalCourseValues::name},
    {"NoOfBlankTopicsStates", ValueForm::kInteger, &OriginalCourseValues::topic_states},
    {"NoOfBlankActionStates", ValueForm::kInteger, &OriginalCourseValues::action_states},
}};

inline constexpr std::array<KeyRule, 10> kCourseKeys{{
    {"CourseID", ValueForm::kWord, &CourseBlockValues::course_id},
    {"CourseName", ValueForm::kQuotedText, &CourseBlockValues::name},
    {"ParentCourseID", ValueForm::kWord, &CourseBlockValues::parent_course_id},
    {"AudioMode", ValueForm::kEnumerated, &CourseBlockValues::audio_mode, kAudioModes},
    {"ToolbarDisplay", ValueForm::kEnumerated, &CourseBlockValues::toolbar_display, kToolbarDisplays},
    {"Assistant", ValueForm::kEnumerated, &CourseBlockValues::assistant, kOnOff},
    {"QuizStatus", ValueForm::kEnumerated, &CourseBlockValues::quiz_status, kOnOff},
    {"PrePostStatus", ValueForm::kEnumerated, &CourseBlockValues::pre_post_status, kOnOff},
    {"FeedbackLevel", ValueForm::kEnumerated, &CourseBlockValues::feedback_level, kFeedbackLevels},
    {"ModuleName", ValueForm::kQuotedText, AppendsModuleName{}},
}};

// A line carries a key when it begins with the key and the key is followed by
// a space, a tab or the end of the line. Text that merely contains a key's
// name (in a value, after other text, as part of a longer word) carries none.
constexpr bool LineCarriesKey(std::string_view line, std::string_view key) {
  if (!line.starts_with(key)) return false;
  if (line.size() == key.size()) return true;
  const char next = line[key.size()];
  return next == ' ' || next == '\t';
}

// The keys of a table by their first byte, so that each line of a block is
// compared only with the keys that begin like it.
class KeyIndex {
 public:
  // Throws std::length_error for more than 255 keys.
  explicit KeyIndex(std::span<const KeyRule> keys);
  // The entry of the key that a trimmed line carries, or null. No key holds
  // a space or a tab, so a line carries at most one.
  const KeyRule* Find(std::string_view line) const;

 private:
  std::span<const KeyRule> keys_;
  // 1 + the index of the first key that begins with a byte, and of the next
  // key after each that begins alike; 0 for none.
  std::array<std::uint8_t, 256> first_{};
  std::array<std::uint8_t, 256> next_{};
};

}  // namespace quorvane
