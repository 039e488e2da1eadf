#include "tools/check/DryRun.h"

#include "CourseDatabaseSchema.h"
#include "database/CourseRecordSet.h"
#include "database/ModuleNamesRecordSet.h"
#include "database/OriginalCourseRecordSet.h"

namespace quorvane::check {
namespace {

DatabaseSettings DryRunSettings(std::string_view scratch_schema = {}) {
  DatabaseSettings settings;
  settings.session.dry_run = true;
  settings.scratch_schema = scratch_schema;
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

DryRun::DryRun(const DatabaseSettings& settings, std::string database, DiagnosticChannel& writer_texts,
               RowObserver& rows)
    : database_(std::move(database)),
      databases_(settings,
                 [this](const std::string& /*database*/, const Loss& loss) {
                   if (!lost_) lost_ = loss.reason;
                 }),
      writers_(databases_, writer_texts, &rows) {
  Probe<OriginalCourseRecordSet>(databases_, database_, "[OriginalCourseID]");
  Probe<CourseRecordSet>(databases_, database_, "[CourseID]");
  Probe<ModuleNamesRecordSet>(databases_, database_, "[CourseID]");
}

DryRun::DryRun(const std::string& database, DiagnosticChannel& writer_texts, RowObserver& rows)
    : DryRun(DryRunSettings(), database, writer_texts, rows) {}

DryRun::DryRun(DiagnosticChannel& writer_texts, RowObserver& rows)
    : DryRun(DryRunSettings(kCourseDatabaseSchema), {}, writer_texts, rows) {}

std::optional<std::string> DryRun::Finish() {
  databases_.EndOfRun();
  return lost_;
}

}  // namespace quorvane::check
