/*
 * Plays a load in memory and tells `rows_` the outcome for each row. Original courses, courses and
 * modules are looked up by ID in two maps; the first values seen for a row are kept, and later
 * ones are only compared with them. Modules live inside their course, so AddModuleNameRecord has
 * an effect only after AddSubCourseRecord has stored that course.
 */
#include "tools/check/LoadModel.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "database/TextEncoding.h"

namespace quorvane::check {
namespace {

// Module numbers stop at 32767, the largest value of a 16-bit signed integer.
constexpr std::size_t kMaxModuleNumber = std::numeric_limits<std::int16_t>::max();

// The order must match `given` in AddSubCourseRecord, because values and column names are paired
// by index: entry 1, "[OriginalCourseID]", belongs to the parent course's ID.
constexpr std::array<std::string_view, 8> kCourseColumns{
    "[Name]",
    "[OriginalCourseID]",
    "[RecommendedAssistantStatus]",
    "[RecommendedAudioMode]",
    "[RecommendedFeedbackLevel]",
    "[RecommendedPrePostStatus]",
    "[RecommendedQuizStatus]",
    "[RecommendedToolbarDisplay]",
};

// The fingerprint of a value as the database would store it.
std::size_t Fingerprint(std::string_view text) {
  std::string storage;
  return std::hash<std::string_view>{}(AsStoredText(text, storage));
}

// As the writers compare: an empty given text is never written, so it
// differs from nothing.
void Compare(std::vector<ColumnDifference>& differences, std::string_view column, std::size_t kept,
             std::string_view given) {
  // The two texts of the difference stay empty, since only the fingerprint of the kept value is at
  // hand.
  if (!given.empty() && Fingerprint(given) != kept) differences.push_back({column, {}, {}});
}

// A count is stored as one "0" per state; none for 0 or less.
void CompareCount(std::vector<ColumnDifference>& differences, std::string_view column, std::int32_t kept,
                  std::int32_t given) {
  // A kept count of 0 or less stands for no states. Kept -1 and given 2 differ; kept 3 and given 0
  // do not, as a count of 0 is never written.
  if (given > 0 && given != std::max(kept, 0)) differences.push_back({column, {}, {}});
}

}  // namespace

bool LoadModel::AddOriginalCourseRecord(const std::string& /*database*/, const std::string& original_course_id,
                                        const std::string& name, std::int32_t topic_states,
                                        std::int32_t action_states) {
  // A block without its ID is reported by the reader's findings.
  if (original_course_id.empty()) return true;
  const RowKey key{original_course_id};
  // try_emplace leaves an entry that exists as it is, so the first block with an ID sets the kept
  // values.
  const auto [found, added] =
      originals_.try_emplace(original_course_id, Original{Fingerprint(name), topic_states, action_states});
  if (added) {
    rows_.RowAdded(CourseTable::kOriginalCourse, key);
    return true;
  }
  // The kept values are not updated here: a third block with the same ID is compared with the
  // first, not with the second.
  const Original& kept = found->second;
  std::vector<ColumnDifference> differences;
  Compare(differences, "[Name]", kept.name, name);
  CompareCount(differences, "[BlankTopicStates]", kept.topic_states, topic_states);
  CompareCount(differences, "[BlankActionStates]", kept.action_states, action_states);
  rows_.RowFound(CourseTable::kOriginalCourse, key, differences);
  return true;
}

bool LoadModel::AddSubCourseRecord(const std::string& /*database*/, const std::string& course_id,
                                   const std::string& name, const std::string& parent_course_id,
                                   const std::string& audio_mode, const std::string& toolbar_display,
                                   const std::string& feedback_level, const std::string& assistant,
                                   const std::string& quiz_status, const std::string& pre_post_status) {
  // This comes before the test for an empty course ID, so an unknown parent is reported even for a
  // block that lacks its own ID.
  if (!parent_course_id.empty() && !originals_.contains(parent_course_id)) parent_unknown_(parent_course_id);
  if (course_id.empty()) return true;
  const std::array<std::string_view, 8> given{name,           parent_course_id, assistant,   audio_mode,
                                              feedback_level, pre_post_status,  quiz_status, toolbar_display};
  const RowKey key{course_id};
  const auto found = courses_.find(course_id);
  if (found == courses_.end()) {
    Course course{};
    // Empty values get a fingerprint too, so a later block that fills a column left empty by the
    // first is reported as different.
    for (std::size_t i = 0; i < given.size(); ++i) course.columns[i] = Fingerprint(given[i]);
    courses_.emplace(course_id, std::move(course));
    rows_.RowAdded(CourseTable::kCourse, key);
    return true;
  }
  std::vector<ColumnDifference> differences;
  for (std::size_t i = 0; i < given.size(); ++i) {
    Compare(differences, kCourseColumns[i], found->second.columns[i], given[i]);
  }
  rows_.RowFound(CourseTable::kCourse, key, differences);
  return true;
}

bool LoadModel::AddModuleNameRecord(const std::string& /*database*/, const std::string& course_id,
                                    const std::vector<std::string>& module_names) {
  // A course without an ID was never stored, so its modules end here as well, with success.
  const auto found = courses_.find(course_id);
  if (found == courses_.end()) return true;
  std::vector<std::size_t>& kept = found->second.modules;
  // Modules are matched by number alone, as the writer matches them.
  const std::size_t count = std::min(module_names.size(), kMaxModuleNumber);
  // With names A and B kept and A, C, D given, module 1 is found unchanged, module 2 is found with
  // a different "[Name]", and module 3 is added.
  for (std::size_t number = 1; number <= count; ++number) {
    const std::string& module_name = module_names[number - 1];
    const RowKey key{course_id, static_cast<int>(number)};
    if (number <= kept.size()) {
      std::vector<ColumnDifference> differences;
      Compare(differences, "[Name]", kept[number - 1], module_name);
      rows_.RowFound(CourseTable::kModuleNames, key, differences);
    } else {
      // Numbers rise by one, so the first one not held is kept.size() + 1 and push_back puts it at
      // index number - 1.
      kept.push_back(Fingerprint(module_name));
      rows_.RowAdded(CourseTable::kModuleNames, key);
    }
  }
  // The modules up to the limit have been reported by now: of 32768 names, 32767 are handled
  // before the call fails.
  if (module_names.size() > count) {
    diagnostics_.Write("AddModuleNameRecord : Too many modules for CourseID: " + course_id);
    return false;
  }
  return true;
}

}  // namespace quorvane::check
