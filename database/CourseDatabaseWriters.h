#pragma once

#include "app/DiagnosticChannel.h"
#include "database/Engine.h"
#include "database/RowObserver.h"
#include "definition/RecordWriters.h"

namespace quorvane {

// The record writers over the course database. Each adds its rows only when
// they are missing and only when the row they depend on exists; rows are
// never changed. A database error is written as the engine's text and makes
// the writer return false; rows stored before it stay.
class CourseDatabaseWriters final : public RecordWriters {
 public:
  CourseDatabaseWriters(Engine& engine, DiagnosticChannel& diagnostics, RowObserver* observer = nullptr)
      : engine_(engine), diagnostics_(diagnostics), observer_(observer) {}

  bool AddOriginalCourseRecord(const std::string& database, const std::string& original_course_id,
                               const std::string& name, std::int32_t topic_states,
                               std::int32_t action_states) override;

  bool AddSubCourseRecord(const std::string& database, const std::string& course_id, const std::string& name,
                          const std::string& parent_course_id, const std::string& audio_mode,
                          const std::string& toolbar_display, const std::string& feedback_level,
                          const std::string& assistant, const std::string& quiz_status,
                          const std::string& pre_post_status) override;

  bool AddModuleNameRecord(const std::string& database, const std::string& course_id,
                           const std::vector<std::string>& module_names) override;

 private:
  void Store(class CXRecordSet& set, CourseTable table, const RowKey& key);
  void Found(CourseTable table, const RowKey& key, std::span<const ColumnDifference> differences);

  Engine& engine_;
  DiagnosticChannel& diagnostics_;
  RowObserver* observer_;
};

}  // namespace quorvane
