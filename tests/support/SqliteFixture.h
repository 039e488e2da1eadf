#pragma once

#include <string>
#include <vector>

namespace quorvane::testing {

// Creates an SQLite database at `path` with the shipped schema, or, when
// `schema` is given, with that script instead.
void CreateCourseDatabase(const std::string& path, const std::string& schema = {});

// Runs `sql` and returns each row as its columns joined by '|', NULL as "NULL".
std::vector<std::string> QueryRows(const std::string& path, const std::string& sql);

// Every row of [OriginalCourse], [Course] and [ModuleNames], each opened by
// its table's name, in a fixed order: what a load left behind.
std::vector<std::string> CourseRows(const std::string& path);

// The courses that a load left in part: each CourseID whose course has
// not `modules` modules, or whose modules have no course. A load that
// commits only at block ends leaves none, wherever it was killed.
std::vector<std::string> HalfStoredCourses(const std::string& path, int modules);

// Whether another program could take the write lock of the database at
// once; it lets go again at once.
bool WriteLockFree(const std::string& path);

// What PRAGMA integrity_check says: "ok" for a sound database.
std::string IntegrityCheck(const std::string& path);

// Runs statements that return nothing.
void ExecSql(const std::string& path, const std::string& sql);

// Tables without keys, types or checks, as a database made by another tool
// may have them, so that every kind of row can be made. A column without a
// type keeps each value as it is given: an integer stays a number.
inline constexpr char kLooseSchema[] =
    "CREATE TABLE [OriginalCourse] ([OriginalCourseID], [Name], [BlankTopicStates], [BlankActionStates]);"
    "CREATE TABLE [Course] ([CourseID], [Name], [OriginalCourseID], [RecommendedAssistantStatus],"
    " [RecommendedAudioMode], [RecommendedFeedbackLevel], [RecommendedPrePostStatus], [RecommendedQuizStatus],"
    " [RecommendedToolbarDisplay]);"
    "CREATE TABLE [ModuleNames] ([CourseID], [ModuleNumber], [Name]);";

}  // namespace quorvane::testing
