#pragma once

#include "database/RecordSet.h"

namespace quorvane {

// The rows of [Course].
class CourseRecordSet final : public RecordSet {
 public:
  explicit CourseRecordSet(DatabaseSessions& databases) : RecordSet(databases, CourseTable::kCourse) { field_count = 9; }

  std::string GetDefaultSQL() const override { return "[Course]"; }
  void DoFieldExchange(FieldExchange& exchange) override {
    exchange.Text("[CourseID]", course_id);
    exchange.Text("[Name]", name);
    exchange.Text("[OriginalCourseID]", original_course_id);
    exchange.Text("[RecommendedAssistantStatus]", recommended_assistant_status);
    exchange.Text("[RecommendedAudioMode]", recommended_audio_mode);
    exchange.Text("[RecommendedFeedbackLevel]", recommended_feedback_level);
    exchange.Text("[RecommendedPrePostStatus]", recommended_pre_post_status);
    exchange.Text("[RecommendedQuizStatus]", recommended_quiz_status);
    exchange.Text("[RecommendedToolbarDisplay]", recommended_toolbar_display);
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
