/*
 * Stores finished blocks the default way: each goes through the virtual record calls, and `done`
 * hears the result before the store call returns.
 */
#include "definition/RecordWriters.h"

namespace quorvane {

bool RecordWriters::AddCourseBlockRecords(const std::string& database, const CourseBlockValues& block) {
  // All these arguments are strings, so the compiler cannot catch a swapped pair.
  const bool course_stored =
      AddSubCourseRecord(database, block.course_id, block.name, block.parent_course_id, block.audio_mode,
                         block.toolbar_display, block.feedback_level, block.assistant, block.quiz_status,
                         block.pre_post_status);
  // Called in a statement of its own, since && between the two calls would skip the module names
  // after a failed course record.
  const bool modules_stored = AddModuleNameRecord(database, block.course_id, block.module_names);
  return course_stored && modules_stored;
}

void RecordWriters::StoreOriginalCourseBlock(const std::string& database, const OriginalCourseValues& values,
                                             BlockDone done) {
  done(AddOriginalCourseRecord(database, values.original_course_id, values.name, values.topic_states,
                               values.action_states));
}

void RecordWriters::StoreCourseBlock(const std::string& database, const CourseBlockValues& block, BlockDone done) {
  done(AddCourseBlockRecords(database, block));
}

}  // namespace quorvane
