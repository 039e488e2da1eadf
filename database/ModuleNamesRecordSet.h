#pragma once

#include "database/RecordSet.h"

namespace quorvane {

// The rows of [ModuleNames].
class CXModuleNamesRecordSet final : public CXRecordSet {
 public:
  explicit CXModuleNamesRecordSet(Engine& engine) : CXRecordSet(engine) { m_nFields = 3; }

  std::string GetDefaultSQL() const override { return "[ModuleNames]"; }
  void DoFieldExchange(FieldExchange& exchange) override {
    exchange.Text("[CourseID]", m_strCourseID);
    exchange.Short("[ModuleNumber]", m_nModuleNumber);
    exchange.Text("[Name]", m_strName);
  }

  std::string m_strCourseID;
  std::int16_t m_nModuleNumber = 0;
  std::string m_strName;
};

}  // namespace quorvane
