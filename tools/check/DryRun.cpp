#include "tools/check/DryRun.h"

#include "database/CourseRecordSet.h"
#include "database/ModuleNamesRecordSet.h"
#include "database/OriginalCourseRecordSet.h"

namespace quorvane::check {
namespace {

DatabaseSettings DryRunSettings() {
  DatabaseSettings settings;
  settings.session.dry_run = true;
  return settings;
}

// Selects nothing from a table, which fails when the table or one of the
// record set's columns is missing.
template <class Set>
void Probe(CourseDatabases& databases, const std::string& database, std::string_view key_column) {
  Set set(databases);
  set.SetDatabaseFile(database);
  set.Open({{key_column, std::string_view{}}});
}

}  // namespace

DryRun::DryRun(const std::string& database, DiagnosticChannel& writer_texts, RowObserver& rows)
    : databases_(DryRunSettings(),
                 [this](const std::string& /*database*/, const Loss& loss) {
                   if (!lost_) lost_ = loss.reason;
                 }),
      writers_(databases_, writer_texts, &rows) {
  Probe<OriginalCourseRecordSet>(databases_, database, "[OriginalCourseID]");
  Probe<CourseRecordSet>(databases_, database, "[CourseID]");
  Probe<ModuleNamesRecordSet>(databases_, database, "[CourseID]");
}

std::optional<std::string> DryRun::Finish() {
  databases_.EndOfRun();
  return lost_;
}

}  // namespace quorvane::check
