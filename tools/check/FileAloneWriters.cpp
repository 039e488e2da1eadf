/*
 * Runs each writer on the scratch database of `trial_` and lets Settle decide whether a failure is
 * the block's or only for want of a row. Texts written meanwhile gather in `held_`, which Settle
 * empties after each writer. For a course block AddSubCourseRecord must come before
 * AddModuleNameRecord, since it leaves `course_wanting_` for it.
 */
#include "tools/check/FileAloneWriters.h"

namespace quorvane::check {

bool FileAloneWriters::AddOriginalCourseRecord(const std::string& database, const OriginalCourseValues& block) {
  return Settle(trial_.Writers().AddOriginalCourseRecord(database, block), false);
}

bool FileAloneWriters::AddSubCourseRecord(const std::string& database, const CourseBlockValues& block) {
  const std::string& parent_course_id = block.parent_course_id;
  const bool stored = trial_.Writers().AddSubCourseRecord(database, block);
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
  // Used up here, so that a later block's modules are not excused by this block's course.
  course_wanting_ = false;
  return Settle(stored, course_wanting);
}

bool FileAloneWriters::Settle(bool stored, bool for_want_of_a_row) {
  if (!for_want_of_a_row) {
    // Done after a success too, so that whatever the writer wrote still reaches the findings.
    for (const std::string& text : held_) findings_.Write(text);
  }
  held_.clear();
  return stored || for_want_of_a_row;
}

}  // namespace quorvane::check
