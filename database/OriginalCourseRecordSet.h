/*
 * Ties the four text columns of an original course row to members through one field exchange.
 */
#pragma once

#include "database/RecordSet.h"

namespace quorvane {

// The rows of [OriginalCourse].
class OriginalCourseRecordSet final : public RecordSet {
 public:
  explicit OriginalCourseRecordSet(DatabaseSessions& databases) : RecordSet(databases, CourseTable::kOriginalCourse) {}

  void DoFieldExchange(FieldExchange& exchange) override {
    constexpr auto& kColumns = course_tables::kOriginalCourseColumns;
    // The indexes must follow the column list's order: with text throughout, a swap would still
    // compile but mix up the values.
    exchange.Text(kColumns[0].name, original_course_id);
    exchange.Text(kColumns[1].name, name);
    exchange.Text(kColumns[2].name, blank_topic_states);
    exchange.Text(kColumns[3].name, blank_action_states);
  }

  std::string original_course_id;
  std::string name;
  std::string blank_topic_states;
  std::string blank_action_states;
};

}  // namespace quorvane
