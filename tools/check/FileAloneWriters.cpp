#include "tools/check/FileAloneWriters.h"

namespace quorvane::check {

bool FileAloneWriters::AddOriginalCourseRecord(const std::string& database, const std::string& original_course_id,
                                               const std::string& name, std::int32_t topic_states,
                                               std::int32_t action_states) {
  return Settle(trial_.Writers().AddOriginalCourseRecord(database, original_course_id, name, topic_states,
                                                         action_states),
                false);
}

bool FileAloneWriters::AddSubCourseRecord(const std::string& database, const std::string& course_id,
                                          const std::string& name, const std::string& parent_course_id,
                                          const std::string& audio_mode, const std::string& toolbar_display,
                                          const std::string& feedback_level, const std::string& assistant,
                                          const std::string& quiz_status, const std::string& pre_post_status) {
  const bool stored =
      trial_.Writers().AddSubCourseRecord(database, course_id, name, parent_course_id, audio_mode, toolbar_display,
                                          feedback_level, assistant, quiz_status, pre_post_status);
  // A course without a parent ID wants no row: it fails in every database.
  const bool parent_wanting =
      !stored && !parent_course_id.empty() && !findings_.Holds(CourseTable::kOriginalCourse, parent_course_id);
  if (parent_wanting) findings_.ParentUnknown(parent_course_id);
  course_wanting_ = parent_wanting;
  return Settle(stored, course_wanting_);
}

bool FileAloneWriters::AddModuleNameRecord(const std::string& database, const std::string& course_id,
                                           const std::vector<std::string>& module_names) {
  const bool stored = trial_.Writers().AddModuleNameRecord(database, course_id, module_names);
  // The course may be there from an earlier block all the same.
  const bool course_wanting = !stored && course_wanting_ && !findings_.Holds(CourseTable::kCourse, course_id);
  course_wanting_ = false;
  return Settle(stored, course_wanting);
}

bool FileAloneWriters::Settle(bool stored, bool for_want_of_a_row) {
  if (!for_want_of_a_row) {
    for (const std::string& text : held_) findings_.Write(text);
  }
  held_.clear();
  return stored || for_want_of_a_row;
}

}  // namespace quorvane::check
