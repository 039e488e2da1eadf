/*
 * Sets up the real record writers on a database session marked as a dry run, either on a named
 * database or on one made from the shipped schema. Construction first asks for unguarded keys,
 * then tries each of the three tables, so an unusable database shows up as an exception before a
 * block is written. A loss of work during the run is noted by a callback and handed out by Finish.
 */
#include "tools/check/DryRun.h"

#include "CourseDatabaseSchema.h"
#include <array>

#include "database/CourseRecordSet.h"
#include "database/CourseTables.h"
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

// Pairs each table's name with its key columns at compile time, in the order of kTables.
constexpr std::array<TableKey, course_tables::kTables.size()> kKeys = [] {
  std::array<TableKey, course_tables::kTables.size()> keys{};
  for (std::size_t t = 0; t < keys.size(); ++t) keys[t] = {course_tables::kTables[t].name, course_tables::kTables[t].key};
  return keys;
}();

// Selects nothing from a table, which fails when the table or one of the
// record set's columns is missing.
// Its errors say which database and table, as those of opening it do.
template <class Set>
void Probe(CourseDatabases& databases, const std::string& database, CourseTable course_table) {
  const std::string_view table = course_tables::Of(course_table).name;
  try {
    Set set(databases);
    set.SetDatabase(database);
    set.Open({{course_tables::Of(course_table).key.front(), std::string_view{}}});
  } catch (const DatabaseError& error) {
    const std::string shown = ShownDatabase(database);
    const std::string text = error.DiagnosticText();
    // An error that already names the database goes on unchanged. Otherwise database and table are
    // put in front, as in `courses.db: table T: ...`, while code and kind are kept for the caller.
    if (text.find(shown) != std::string::npos) throw;
    throw DatabaseError(shown + ": table " + std::string(table) + ": " + text, error.Code(), error.GetKind());
  }
}

}  // namespace

DryRun::DryRun(const DatabaseSettings& settings, std::string database, DiagnosticChannel& writer_texts,
               RowObserver& rows)
    : database_(std::move(database)),
      databases_(settings,
                 [this](const std::string& /*database*/, const Loss& loss) {
                   // Keeps the first loss only; later reasons do not replace it. The callback
                   // writes through `this`, so lost_ must be declared before databases_, and the
                   // object must stay where it was built.
                   if (!lost_) lost_ = loss.reason;
                 }),
      writers_(databases_, writer_texts, &rows) {
  // Asked first, while no transaction is open.
  if (!database_.empty()) {
    for (std::string_view table : databases_.Connect(database_).UnguardedKeys(kKeys)) {
      for (const TableKey& key : kKeys) {
        if (key.table != table) continue;
        std::string named(table);
        // A table T with the key columns A and B becomes `T A, B`.
        for (std::size_t i = 0; i < key.columns.size(); ++i) named += (i == 0 ? " " : ", ") + std::string(key.columns[i]);
        unguarded_keys_.push_back(std::move(named));
      }
    }
  }
  Probe<OriginalCourseRecordSet>(databases_, database_, CourseTable::kOriginalCourse);
  Probe<CourseRecordSet>(databases_, database_, CourseTable::kCourse);
  Probe<ModuleNamesRecordSet>(databases_, database_, CourseTable::kModuleNames);
}

DryRun::DryRun(const std::string& database, DiagnosticChannel& writer_texts, RowObserver& rows)
    : DryRun(DryRunSettings(), database, writer_texts, rows) {}

// Passes no database name, so the question about unguarded keys is skipped, but the three tables
// are still probed.
DryRun::DryRun(DiagnosticChannel& writer_texts, RowObserver& rows)
    : DryRun(DryRunSettings(kCourseDatabaseSchema), {}, writer_texts, rows) {}

std::optional<std::string> DryRun::Finish() {
  // Must come before lost_ is read, so that a loss reported while the run ends is returned as
  // well.
  databases_.EndOfRun();
  return lost_;
}

}  // namespace quorvane::check
