#include "definition/KeyTable.h"

#include <array>

namespace quorvane {
namespace {

constexpr std::array<std::string_view, 3> kAudioModes{"ON", "OFF", "AUTO"};
constexpr std::array<std::string_view, 3> kToolbarDisplays{"TEXTICONS", "TEXT", "ICONS"};
constexpr std::array<std::string_view, 2> kOnOff{"ON", "OFF"};
constexpr std::array<std::string_view, 3> kFeedbackLevels{"FULL", "NONE", "PARTIAL"};

constexpr std::array<KeySpec, 4> kOriginalCourseKeys{{
    {"OriginalCourseID", ValueForm::kWord},
    {"OriginalCourseName", ValueForm::kQuotedText},
    {"NoOfBlankTopicsStates", ValueForm::kInteger},
    {"NoOfBlankActionStates", ValueForm::kInteger},
}};

constexpr std::array<KeySpec, 10> kCourseKeys{{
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

const KeySpec* FindCarriedKey(std::string_view line, std::span<const KeySpec> keys) {
  // No key holds a space or a tab, so at most one key is the line's first
  // word. Most keys differ from it in their first byte, which is tried first.
  if (line.empty()) return nullptr;
  for (const KeySpec& spec : keys) {
    if (!spec.key.empty() && spec.key.front() == line.front() && LineCarriesKey(line, spec.key)) return &spec;
  }
  return nullptr;
}

std::span<const KeySpec> OriginalCourseKeys() { return kOriginalCourseKeys; }
std::span<const KeySpec> CourseKeys() { return kCourseKeys; }

}  // namespace quorvane
