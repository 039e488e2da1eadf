#pragma once

#include "database/RecordSet.h"

namespace quorvane {

// The rows of [OriginalCourse].
class OriginalCourseRecordSet final : public RecordSet {
 public:
  explicit OriginalCourseRecordSet(DatabaseSessions& databases) : RecordSet(databases, CourseTable::kOriginalCourse) { field_count = 4; }

  std::string GetDefaultSQL() const override { return "[OriginalCourse]"; }
  void DoFieldExchange(FieldExchange& exchange) override {
    exchange.Text("[OriginalCourseID]", original_course_id);
    exchange.Text("[Name]", name);
    exchange.Text("[BlankTopicStates]", blank_topic_states);
    exchange.Text("[BlankActionStates]", blank_action_states);
  }

  std::string original_course_id;
  std::string name;
  std::string blank_topic_states;
  std::string blank_action_states;
};

}  // namespace quorvane
