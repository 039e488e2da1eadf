/*
 * Stores a course block in one call and then gives the result to separate questions about the
 * course and its modules. The calls go in this order: Store, CourseAnswer, ModulesAnswer. Between
 * them stored_ holds one block's result, and an answer is given only when the question's values
 * equal that block's; otherwise the result is dropped and the caller gets nullopt.
 */
#include "database/CourseBlockAtOnce.h"

namespace quorvane {

void CourseBlockAtOnce::Store(Connection& connection, const std::string& database, const CourseBlockValues& block) {
  stored_.reset();
  const CourseBlockRows rows{block.course_id,      block.name,       block.parent_course_id,
                             block.assistant,      block.audio_mode, block.feedback_level,
                             block.pre_post_status, block.quiz_status, block.toolbar_display,
                             block.module_names};
  // No outcome leaves stored_ empty, so both questions get nullopt; a DatabaseError is kept as the
  // answer, for CourseAnswer to give.
  try {
    if (const auto outcome = connection.StoreCourseBlock(rows)) stored_ = Stored{database, block, {*outcome, {}}};
  } catch (const DatabaseError& error) {
    stored_ = Stored{database, block, {{}, error}};
  }
}

std::optional<CourseBlockAtOnce::Answer> CourseBlockAtOnce::CourseAnswer(
    const std::string& database, const std::string& course_id, const std::string& name,
    const std::string& parent_course_id, const std::string& audio_mode, const std::string& toolbar_display,
    const std::string& feedback_level, const std::string& assistant, const std::string& quiz_status,
    const std::string& pre_post_status) {
  if (!stored_) return std::nullopt;
  const CourseBlockValues& values = stored_->values;
  if (stored_->course_answered || stored_->database != database || values.course_id != course_id ||
      values.name != name || values.parent_course_id != parent_course_id || values.audio_mode != audio_mode ||
      values.toolbar_display != toolbar_display || values.feedback_level != feedback_level ||
      values.assistant != assistant || values.quiz_status != quiz_status ||
      values.pre_post_status != pre_post_status) {
    stored_.reset();
    return std::nullopt;
  }
  // Lets ModulesAnswer through, and makes a second course question for the same block a mismatch.
  stored_->course_answered = true;
  return stored_->answer;
}

std::optional<CourseBlockAtOnce::Answer> CourseBlockAtOnce::ModulesAnswer(
    const std::string& database, const std::string& course_id, const std::vector<std::string>& module_names) {
  if (!stored_) return std::nullopt;
  // Taken out before the checks, so the result is used up whether or not it matches.
  const Stored stored = std::move(*stored_);
  stored_.reset();
  // A broken answer is given by CourseAnswer only.
  if (!stored.course_answered || stored.answer.broken || stored.database != database ||
      stored.values.course_id != course_id || stored.values.module_names != module_names) {
    return std::nullopt;
  }
  return stored.answer;
}

}  // namespace quorvane
