#include "tools/check/DryRun.h"

#include "CourseDatabaseSchema.h"
#include "database/CourseRecordSet.h"
#include "database/ModuleNamesRecordSet.h"
#include "database/OriginalCourseRecordSet.h"

namespace quorvane::check {
namespace {

EngineSettings DryRunSettings(std::string_view scratch_schema = {}) {
  EngineSettings settings;
  settings.dry_run = true;
  settings.scratch_schema = scratch_schema;
  return settings;
}

// Selects nothing from a table, which fails when the table or one of the
// record set's columns is missing.
template <class RecordSet>
void Probe(Engine& engine, const std::string& database, std::string_view key_column) {
  RecordSet set(engine);
  set.SetDatabaseFile(database);
  set.Open({{key_column, std::string_view{}}});
}

}  // namespace

DryRun::DryRun(const EngineSettings& settings, std::string database, DiagnosticChannel& writer_texts,
               RowObserver& rows)
    : database_(std::move(database)),
      engine_(settings,
              [this](const std::string& /*database*/, const std::string& reason) {
                if (!lost_) lost_ = reason;
              }),
      writers_(engine_, writer_texts, &rows) {
  Probe<OriginalCourseRecordSet>(engine_, database_, "[OriginalCourseID]");
  Probe<CourseRecordSet>(engine_, database_, "[CourseID]");
  Probe<ModuleNamesRecordSet>(engine_, database_, "[CourseID]");
}

DryRun::DryRun(const std::string& database, DiagnosticChannel& writer_texts, RowObserver& rows)
    : DryRun(DryRunSettings(), database, writer_texts, rows) {}

DryRun::DryRun(DiagnosticChannel& writer_texts, RowObserver& rows)
    : DryRun(DryRunSettings(kCourseDatabaseSchema), {}, writer_texts, rows) {}

std::optional<std::string> DryRun::Finish() {
  engine_.EndOfRun();
  return lost_;
}

}  // namespace quorvane::check
