#pragma once

#include "database/RecordSet.h"

namespace quorvane {

// The rows of [ModuleNames].
class ModuleNamesRecordSet final : public RecordSet {
 public:
  explicit ModuleNamesRecordSet(DatabaseSessions& databases) : RecordSet(databases, CourseTable::kModuleNames) { field_count = 3; }

  std::string GetDefaultSQL() const override { return "[ModuleNames]"; }
  void DoFieldExchange(FieldExchange& exchange) override {
    exchange.Text("[CourseID]", course_id);
    exchange.Short("[ModuleNumber]", module_number);
    exchange.Text("[Name]", name);
  }

  std::string course_id;
  std::int16_t module_number = 0;
  std::string name;
};

}  // namespace quorvane
