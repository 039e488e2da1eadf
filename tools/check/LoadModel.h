#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/DiagnosticChannel.h"
#include "database/RowObserver.h"
#include "definition/RecordWriters.h"

namespace quorvane::check {

// Record writers without a database. They store nothing anywhere: they keep
// in memory what a load into an empty course database would hold, and tell
// `rows` of each row what the real writers would do with it (added, or found
// with the columns whose kept value differs). A course whose original course
// is not held is reported to `parent_unknown` and kept all the same, since
// the database may hold it. Values are kept as fingerprints, which is enough
// to tell whether they differ.
class LoadModel final : public RecordWriters {
 public:
  LoadModel(RowObserver& rows, DiagnosticChannel& diagnostics,
            std::function<void(const std::string& parent_course_id)> parent_unknown)
      : rows_(rows), diagnostics_(diagnostics), parent_unknown_(std::move(parent_unknown)) {}

  bool AddOriginalCourseRecord(const std::string& database, const std::string& original_course_id,
                               const std::string& name, std::int32_t topic_states, std::int32_t action_states) override;

  bool AddSubCourseRecord(const std::string& database, const std::string& course_id, const std::string& name,
                          const std::string& parent_course_id, const std::string& audio_mode,
                          const std::string& toolbar_display, const std::string& feedback_level,
                          const std::string& assistant, const std::string& quiz_status,
                          const std::string& pre_post_status) override;

  bool AddModuleNameRecord(const std::string& database, const std::string& course_id,
                           const std::vector<std::string>& module_names) override;

 private:
  struct Original {
    std::size_t name;
    std::int32_t topic_states;
    std::int32_t action_states;
  };
  struct Course {
    std::array<std::size_t, 8> columns;  // in the order of kCourseColumns
    std::vector<std::size_t> modules;    // by module number - 1
  };

  RowObserver& rows_;
  DiagnosticChannel& diagnostics_;
  std::function<void(const std::string&)> parent_unknown_;
  std::unordered_map<std::string, Original> originals_;
  std::unordered_map<std::string, Course> courses_;
};

}  // namespace quorvane::check
