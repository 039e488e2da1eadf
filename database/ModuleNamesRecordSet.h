/*
 * Ties the three columns of a module name row to members through one field exchange.
 */
#pragma once

#include "database/RecordSet.h"

namespace quorvane {

// The rows of [ModuleNames].
class ModuleNamesRecordSet final : public RecordSet {
 public:
  explicit ModuleNamesRecordSet(DatabaseSessions& databases) : RecordSet(databases, CourseTable::kModuleNames) {}

  void DoFieldExchange(FieldExchange& exchange) override {
    constexpr auto& kColumns = course_tables::kModuleNamesColumns;
    // The build stops if this column is no longer marked as a number, as Short below expects one.
    static_assert(kColumns[1].number);
    exchange.Text(kColumns[0].name, course_id);
    exchange.Short(kColumns[1].name, module_number);
    exchange.Text(kColumns[2].name, name);
  }

  std::string course_id;
  std::int16_t module_number = 0;
  std::string name;
};

}  // namespace quorvane
