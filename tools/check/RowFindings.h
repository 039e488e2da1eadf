#pragma once

#include <string>

#include "common/DiagnosticChannel.h"
#include "database/RowObserver.h"
#include "tools/check/CheckState.h"
#include "tools/check/RowMarks.h"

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
  bool Holds(CourseTable table, std::string_view id);

 private:
  // IDs as the database compares them: as stored.
  static std::string StoredId(std::string_view id);
  std::size_t LineOf(CourseTable table, std::string_view column, const RowKey& key) const;

  CheckState& state_;
  RowMarks marks_;  // of every row but modules numbered below 1
};

}  // namespace quorvane::check
