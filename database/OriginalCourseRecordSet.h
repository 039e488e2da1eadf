#pragma once

#include "database/RecordSet.h"

namespace quorvane {

// The rows of [OriginalCourse].
class CXOriginalCourseRecordSet final : public CXRecordSet {
 public:
  explicit CXOriginalCourseRecordSet(Engine& engine) : CXRecordSet(engine) { m_nFields = 4; }

  std::string GetDefaultSQL() const override { return "[OriginalCourse]"; }
  void DoFieldExchange(FieldExchange& exchange) override {
    exchange.Text("[OriginalCourseID]", m_strOriginalCourseID);
    exchange.Text("[Name]", m_strName);
    exchange.Text("[BlankTopicStates]", m_strBlankTopicStates);
    exchange.Text("[BlankActionStates]", m_strBlankActionStates);
  }

  std::string m_strOriginalCourseID;
  std::string m_strName;
  std::string m_strBlankTopicStates;
  std::string m_strBlankActionStates;
};

}  // namespace quorvane
