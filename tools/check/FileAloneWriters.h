#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/DiagnosticChannel.h"
#include "database/RecordWriters.h"
#include "tools/check/DryRun.h"
#include "tools/check/RowFindings.h"

namespace quorvane::check {

// The real record writers on a new, empty scratch course database: what a
// load of the files alone does. A load may go to a database that holds rows
// the files lack, so a writer that fails only for want of such a row fails
// no block here: a course whose original course the run has not stored
// (warned of here), and then its modules. Every other failure is the
// block's, as in a load.
class FileAloneWriters final : public RecordWriters, private DiagnosticChannel {
 public:
  // Throws DatabaseError when the scratch database cannot be made.
  explicit FileAloneWriters(RowFindings& findings) : findings_(findings), trial_(*this, findings) {}

  const std::string& Database() const { return trial_.Database(); }

  bool AddOriginalCourseRecord(const std::string& database, const OriginalCourseValues& block) override;
  bool AddSubCourseRecord(const std::string& database, const CourseBlockValues& block) override;

  bool AddModuleNameRecord(const std::string& database, const std::string& course_id,
                           const std::vector<std::string>& module_names) override;

  std::optional<std::string> Finish() { return trial_.Finish(); }

 private:
  // The texts of the writer that runs, held until its outcome is known.
  void Write(std::string_view text) override { held_.emplace_back(text); }
  // A writer's result, its texts passed on to the findings; or true, its
  // texts dropped, when it failed for want of a row that the files lack.
  bool Settle(bool stored, bool for_want_of_a_row);

  RowFindings& findings_;
  std::vector<std::string> held_;
  bool course_wanting_ = false;  // the block's course failed for want of a row
  DryRun trial_;                 // last: it writes to this object's channel
};

}  // namespace quorvane::check
