/*
 * Builds the report's text and leaves the printing to the caller. The two functions treat the path
 * differently: FindingLine puts it in unchanged, so it must come ready to show, while SummaryLines
 * passes it through OneLineText itself.
 */
#include "tools/check/Report.h"

#include "common/OneLineText.h"
#include "database/CourseTables.h"
#include "tools/check/MessageText.h"

namespace quorvane::check {

std::string FindingLine(std::string_view path, const Finding& finding) {
  return std::string(path) + ":" + std::to_string(finding.line) +
         (finding.severity == Severity::kError ? ": error: " : ": warning: ") + finding.message + "\n";
}

std::string SummaryLines(const FileCheck& file, bool dry_run) {
  std::string report;
  const std::string path = OneLineText(file.path);
  const FileTally& tally = file.tally;
  if (dry_run) {
    report += path + ":";
    // The counts are indexed by CourseTable and the names by place in kTables, so both must keep
    // the same order, and the count arrays have room for three tables.
    for (std::size_t i = 0; i < course_tables::kTables.size(); ++i) {
      report += (i == 0 ? " " : "; ") + std::string(course_tables::kTables[i].name) + " " +
                std::to_string(tally.rows_to_add[i]) + " to add, " + std::to_string(tally.rows_present[i]) +
                " there already";
    }
    report += "\n";
  }
  report += path + ": " + Counted(tally.original_courses, "original course", "original courses") + ", " +
            Counted(tally.courses, "course", "courses") + ", " + Counted(tally.modules, "module", "modules") + "; " +
            Counted(file.findings.Errors(), "error", "errors") + ", " +
            Counted(file.findings.Warnings(), "warning", "warnings") + "\n";
  return report;
}

}  // namespace quorvane::check
