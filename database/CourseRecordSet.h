#pragma once

#include "database/RecordSet.h"

namespace quorvane {

// The rows of [Course].
class CXCourseRecordSet final : public CXRecordSet {
 public:
  explicit CXCourseRecordSet(Engine& engine) : CXRecordSet(engine) { m_nFields = 9; }

  std::string GetDefaultSQL() const override { return "[Course]"; }
  void DoFieldExchange(FieldExchange& exchange) override {
    exchange.Text("[CourseID]", m_strCourseID);
    exchange.Text("[Name]", m_strName);
    exchange.Text("[OriginalCourseID]", m_strOriginalCourseID);
    exchange.Text("[RecommendedAssistantStatus]", m_strRecommendedAssistantStatus);
    exchange.Text("[RecommendedAudioMode]", m_strRecommendedAudioMode);
    exchange.Text("[RecommendedFeedbackLevel]", m_strRecommendedFeedbackLevel);
    exchange.Text("[RecommendedPrePostStatus]", m_strRecommendedPrePostStatus);
    exchange.Text("[RecommendedQuizStatus]", m_strRecommendedQuizStatus);
    exchange.Text("[RecommendedToolbarDisplay]", m_strRecommendedToolbarDisplay);
  }

  std::string m_strCourseID;
  std::string m_strName;
  std::string m_strOriginalCourseID;
  std::string m_strRecommendedAssistantStatus;
  std::string m_strRecommendedAudioMode;
  std::string m_strRecommendedFeedbackLevel;
  std::string m_strRecommendedPrePostStatus;
  std::string m_strRecommendedQuizStatus;
  std::string m_strRecommendedToolbarDisplay;
};

}  // namespace quorvane
