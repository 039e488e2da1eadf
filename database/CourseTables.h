#pragma once

#include <array>
#include <span>
#include <string_view>

namespace quorvane {

// The three course tables, in this order wherever they are listed.
enum class CourseTable { kOriginalCourse, kCourse, kModuleNames };

}  // namespace quorvane

// The three course tables, described once: whatever lists their columns
// reads them from here.
namespace quorvane::course_tables {

struct Column {
  std::string_view name;  // bracketed: "[CourseID]"
  bool number = false;    // a whole number; every other column is a text
  // The definition file's key that gives the column; empty where no key of
  // the table's own block does.
  std::string_view definition_key = {};
};

struct Table {
  CourseTable table;
  std::string_view name;                   // bracketed: "[Course]"
  std::span<const Column> columns;         // in the tables' order
  std::span<const std::string_view> key;   // the columns that name a row
};

inline constexpr Column kOriginalCourseColumns[] = {
    {"[OriginalCourseID]", false, "OriginalCourseID"},
    {"[Name]", false, "OriginalCourseName"},
    {"[BlankTopicStates]", false, "NoOfBlankTopicsStates"},
    {"[BlankActionStates]", false, "NoOfBlankActionStates"}};
inline constexpr std::string_view kOriginalCourseKey[] = {"[OriginalCourseID]"};

inline constexpr Column kCourseColumns[] = {
    {"[CourseID]", false, "CourseID"},
    {"[Name]", false, "CourseName"},
    {"[OriginalCourseID]", false, "ParentCourseID"},
    {"[RecommendedAssistantStatus]", false, "Assistant"},
    {"[RecommendedAudioMode]", false, "AudioMode"},
    {"[RecommendedFeedbackLevel]", false, "FeedbackLevel"},
    {"[RecommendedPrePostStatus]", false, "PrePostStatus"},
    {"[RecommendedQuizStatus]", false, "QuizStatus"},
    {"[RecommendedToolbarDisplay]", false, "ToolbarDisplay"}};
inline constexpr std::string_view kCourseKey[] = {"[CourseID]"};

inline constexpr Column kModuleNamesColumns[] = {
    {"[CourseID]"}, {"[ModuleNumber]", /*number=*/true}, {"[Name]", false, "ModuleName"}};
inline constexpr std::string_view kModuleNamesKey[] = {"[CourseID]", "[ModuleNumber]"};

// In the order of CourseTable.
inline constexpr std::array<Table, 3> kTables{{
    {CourseTable::kOriginalCourse, "[OriginalCourse]", kOriginalCourseColumns, kOriginalCourseKey},
    {CourseTable::kCourse, "[Course]", kCourseColumns, kCourseKey},
    {CourseTable::kModuleNames, "[ModuleNames]", kModuleNamesColumns, kModuleNamesKey},
}};

inline constexpr const Table& Of(CourseTable table) { return kTables[static_cast<std::size_t>(table)]; }

// The names of a table's columns in the table's order, for a statement on
// all of them.
template <CourseTable table>
inline constexpr auto kColumnNames = [] {
  std::array<std::string_view, Of(table).columns.size()> names{};
  for (std::size_t c = 0; c < names.size(); ++c) names[c] = Of(table).columns[c].name;
  return names;
}();

// A bracketed name without its brackets.
inline constexpr std::string_view Bare(std::string_view bracketed) {
  return bracketed.size() >= 2 && bracketed.front() == '[' && bracketed.back() == ']'
             ? bracketed.substr(1, bracketed.size() - 2)
             : bracketed;
}

}  // namespace quorvane::course_tables
