#pragma once

#include <cstdint>
#include <string>

#include "database/RecordWriters.h"

namespace quorvane::testing {

// The values that AddSubCourseRecord takes after the database, with the
// defaults of a course that only has to be there: name it by its fields,
// AddSubCourse(w, database, {.id = "C1", .parent = "OC1"}).
struct CourseArguments {
  std::string id{};
  std::string parent{};
  std::string name = "n";
  std::string audio_mode{};
  std::string toolbar_display{};
  std::string feedback_level{};
  std::string assistant{};
  std::string quiz_status{};
  std::string pre_post_status{};
};

// AddOriginalCourseRecord of the values that a block with these lines gives.
inline bool AddOriginal(RecordWriters& writers, const std::string& database, std::string id, std::string name,
                        std::int32_t topic_states, std::int32_t action_states) {
  return writers.AddOriginalCourseRecord(database, {std::move(id), std::move(name), topic_states, action_states});
}

inline bool AddSubCourse(RecordWriters& writers, const std::string& database, const CourseArguments& course) {
  CourseBlockValues block;
  block.course_id = course.id;
  block.name = course.name;
  block.parent_course_id = course.parent;
  block.audio_mode = course.audio_mode;
  block.toolbar_display = course.toolbar_display;
  block.feedback_level = course.feedback_level;
  block.assistant = course.assistant;
  block.quiz_status = course.quiz_status;
  block.pre_post_status = course.pre_post_status;
  return writers.AddSubCourseRecord(database, block);
}

}  // namespace quorvane::testing
