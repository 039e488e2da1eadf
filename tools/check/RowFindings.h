#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "common/DiagnosticChannel.h"
#include "database/RowObserver.h"
#include "tools/check/CheckState.h"

namespace quorvane::check {

// Turns what the record writers do with each row into findings: rows that a
// load keeps instead of the file's values, defined earlier in the run or in
// the database already. Counts the distinct rows a load would add and those
// that are there already, and keeps the writers' texts for the block's
// outcome.
class RowFindings final : public RowObserver, public DiagnosticChannel {
 public:
  explicit RowFindings(CheckState& state) : state_(state) {}

  void RowAdded(CourseTable table, const RowKey& key) override;
  void RowFound(CourseTable table, const RowKey& key, std::span<const ColumnDifference> differences) override;
  // The writer's text, which follows, says why.
  void RowFailed(CourseTable /*table*/, const RowKey& /*key*/, const std::string& /*reason*/) override {}

  // A writer's text.
  void Write(std::string_view text) override;

  // The course's original course is not among the rows of the run so far.
  void ParentUnknown(const std::string& parent_course_id);

  // Whether the run has met a row of `table` ([OriginalCourse] or [Course])
  // with this ID: added it, or found it in the database.
  bool Holds(CourseTable table, std::string_view id) const;

 private:
  // The first time the run met a row: added by it, or found in the database.
  struct RowMark {
    Location where{0, 0};  // line 0: not met
    bool added = false;
  };
  RowMark* Mark(CourseTable table, const RowKey& key);
  // IDs as the database compares them: as stored.
  static std::string StoredId(std::string_view id);
  std::size_t LineOf(CourseTable table, std::string_view column, const RowKey& key) const;

  CheckState& state_;
  std::unordered_map<std::string, RowMark> originals_;
  std::unordered_map<std::string, RowMark> courses_;
  // By course ID, then module number - 1.
  std::unordered_map<std::string, std::vector<RowMark>> modules_;
};

}  // namespace quorvane::check
