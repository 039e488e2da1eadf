/*
 * Turns row events into tally counts and warnings. `marks_` remembers where the run first added or
 * found a row, which tells a second definition in the files from a value that the database held
 * before. IDs go through StoredId before they are marked or looked up, so that rows match in their
 * stored form. Writer texts are only gathered on the block, for ReaderFindings to report.
 */
#include "tools/check/RowFindings.h"

#include <algorithm>
#include <array>
#include <utility>

#include "common/TextEncoding.h"
#include "database/CourseTables.h"
#include "tools/check/MessageText.h"

namespace quorvane::check {
namespace {

// The key of the definition file that gives a compared column.
std::string_view KeyOf(CourseTable table, std::string_view column) {
  for (const course_tables::Column& entry : course_tables::Of(table).columns) {
    if (entry.name == column && !entry.definition_key.empty()) return entry.definition_key;
  }
  return column;
}

// A blank-state column holds one "0" per state: shown as the count.
std::string ShownValue(std::string_view column, const std::string& text) {
  const bool states = column == "[BlankTopicStates]" || column == "[BlankActionStates]";
  // "000" is shown as 3 and an empty text as 0, since std::all_of holds for it; a text with any
  // other character is shown in quotes.
  if (states && std::all_of(text.begin(), text.end(), [](char c) { return c == '0'; })) {
    return std::to_string(text.size());
  }
  return Shown(text);
}

std::string RowName(CourseTable table, const RowKey& key) {
  if (table == CourseTable::kModuleNames) return "module " + std::to_string(key.module_number) + " of " + Shown(key.id);
  return Shown(key.id);
}

}  // namespace

std::string RowFindings::StoredId(std::string_view id) {
  std::string storage;
  return std::string(AsStoredText(id, storage));
}

bool RowFindings::Holds(CourseTable table, std::string_view id) {
  const std::string stored = StoredId(id);
  // True also for a row that was found in the database, since RowFound marks those too.
  return marks_.Find(table, {stored}).has_value();
}

std::size_t RowFindings::LineOf(CourseTable table, std::string_view column, const RowKey& key) const {
  const BlockState& block = state_.block;
  if (table == CourseTable::kModuleNames) {
    // Module 3 is at index 2. A number below 1 becomes a huge index in the cast, so it fails the
    // bound test and gets the marker's line, as does a number past the block's modules.
    const auto index = static_cast<std::size_t>(key.module_number - 1);
    return index < block.module_lines.size() ? block.module_lines[index] : block.info.marker_line;
  }
  // No column: the row's own line, that of its key.
  return block.LineOf(KeyOf(table, column.empty() ? course_tables::Of(table).key.front() : column));
}

void RowFindings::RowAdded(CourseTable table, const RowKey& key) {
  ++state_.file.tally.rows_to_add[static_cast<std::size_t>(table)];
  // A module row numbered below 1 is counted but gets no mark.
  if (table == CourseTable::kModuleNames && key.module_number < 1) return;
  const std::string stored = StoredId(key.id);
  marks_.Add(table, {stored, key.module_number}, {state_.Here(LineOf(table, {}, key)), true});
}

void RowFindings::RowFound(CourseTable table, const RowKey& key, std::span<const ColumnDifference> differences) {
  std::optional<RowMarks::Mark> mark;
  if (table != CourseTable::kModuleNames || key.module_number >= 1) {
    const std::string stored = StoredId(key.id);
    const RowKey marked{stored, key.module_number};
    mark = marks_.Find(table, marked);
    // Without a mark the row was there before the run, so it counts as present once, however many
    // blocks repeat it. The false in its mark keeps later differences worded as the database's.
    if (!mark) {
      ++state_.file.tally.rows_present[static_cast<std::size_t>(table)];
      mark = RowMarks::Mark{state_.Here(LineOf(table, {}, key)), false};
      marks_.Add(table, marked, *mark);
    }
  }
  const bool added = mark && mark->added;
  for (const ColumnDifference& difference : differences) {
    const std::size_t line = LineOf(table, difference.column, key);
    const std::string key_name = "\"" + std::string(KeyOf(table, difference.column)) + "\"";
    if (added) {
      const std::string what = table == CourseTable::kModuleNames ? "name" : key_name;
      state_.Warning(line, RowName(table, key) + " is defined again with a different " + what + " (first at " +
                               state_.Where(mark->where) + "); a load keeps the first");
    } else {
      const std::string what = table == CourseTable::kModuleNames ? "named" : "with " + key_name;
      state_.Warning(line, RowName(table, key) + " is in the database already " + what + " " +
                               ShownValue(difference.column, difference.stored) + "; a load keeps it, not " +
                               ShownValue(difference.column, difference.given));
    }
  }
}

void RowFindings::Write(std::string_view text) { state_.block.writer_texts.emplace_back(text); }

void RowFindings::ParentUnknown(const std::string& parent_course_id) {
  const BlockState& block = state_.block;
  state_.Warning(block.LineOf("ParentCourseID"),
                 "no original course " + Shown(parent_course_id) + " is defined before this course; the " +
                     BlockName(block.info) + " loads only if the database holds it");
}

}  // namespace quorvane::check
