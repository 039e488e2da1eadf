/*
 * Ties nine text members to the columns of [Course], so that one exchange routine serves whatever
 * walks the row.
 */
#pragma once

#include "database/RecordSet.h"

namespace quorvane {

// The rows of [Course].
class CourseRecordSet final : public RecordSet {
 public:
  explicit CourseRecordSet(DatabaseSessions& databases) : RecordSet(databases, CourseTable::kCourse) {}

  void DoFieldExchange(FieldExchange& exchange) override {
    // The calls must keep the table's order, because an exchange may match values by position, as
    // the writers' RowComparison does. The third call, for instance, meets the third given value,
    // the parent course's ID; swapping it with the second would compare that ID with the name.
    constexpr auto& kColumns = course_tables::kCourseColumns;
    exchange.Text(kColumns[0].name, course_id);
    exchange.Text(kColumns[1].name, name);
    exchange.Text(kColumns[2].name, original_course_id);
    exchange.Text(kColumns[3].name, recommended_assistant_status);
    exchange.Text(kColumns[4].name, recommended_audio_mode);
    exchange.Text(kColumns[5].name, recommended_feedback_level);
    exchange.Text(kColumns[6].name, recommended_pre_post_status);
    exchange.Text(kColumns[7].name, recommended_quiz_status);
    exchange.Text(kColumns[8].name, recommended_toolbar_display);
  }

  std::string course_id;
  std::string name;
  std::string original_course_id;
  std::string recommended_assistant_status;
  std::string recommended_audio_mode;
  std::string recommended_feedback_level;
  std::string recommended_pre_post_status;
  std::string recommended_quiz_status;
  std::string recommended_toolbar_display;
};

}  // namespace quorvane
