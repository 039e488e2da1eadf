#pragma once

#include <string>

#include "definition/RecordWriters.h"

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

inline bool AddSubCourse(RecordWriters& writers, const std::string& database, const CourseArguments& course) {
  return writers.AddSubCourseRecord(database, course.id, course.name, course.parent, course.audio_mode,
                                    course.toolbar_display, course.feedback_level, course.assistant,
                                    course.quiz_status, course.pre_post_status);
}

}  // namespace quorvane::testing
