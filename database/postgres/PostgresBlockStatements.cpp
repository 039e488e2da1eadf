#include "database/postgres/PostgresBlockStatements.h"

#include <array>
#include <charconv>

namespace quorvane {
namespace {

// "$n" for parameter n (from 1).
std::string Placeholder(std::size_t n) { return "$" + std::to_string(n); }

// "(a, b) SELECT x, y": a column list and the expressions that fill it.
std::string ColumnsAndValues(const std::vector<std::string>& columns, const std::vector<std::string>& values) {
  std::string columns_text;
  std::string values_text;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    columns_text.append(i == 0 ? "" : ", ").append(columns[i]);
    values_text.append(i == 0 ? "" : ", ").append(values[i]);
  }
  return "(" + columns_text + ") SELECT " + values_text;
}

}  // namespace

const std::string* PostgresBlockStatements::OriginalCourse(const OriginalCourseRow& row,
                                                          std::vector<Parameter>& values) {
  // $1, the ID, is the condition whether it is written or not.
  values.assign({row.original_course_id});
  unsigned written = 0;
  if (!row.original_course_id.empty()) written |= 1;
  if (!row.name.empty()) {
    written |= 2;
    values.emplace_back(row.name);
  }
  // One "0" per blank state, made by the server; a count below 1 is the
  // empty text, which is not written.
  if (row.topic_states > 0) {
    written |= 4;
    values.emplace_back(std::int64_t{row.topic_states});
  }
  if (row.action_states > 0) {
    written |= 8;
    values.emplace_back(std::int64_t{row.action_states});
  }
  if (written == 0) return nullptr;

  std::string& sql = original_course_[written];
  if (sql.empty()) {
    static const std::array<const char*, 4> kColumns = {R"("OriginalCourseID")", R"("Name")",
                                                         R"("BlankTopicStates")", R"("BlankActionStates")"};
    std::vector<std::string> columns;
    std::vector<std::string> expressions;
    std::size_t next = 2;
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
      if ((written & (1u << i)) == 0) continue;
      columns.emplace_back(kColumns[i]);
      if (i == 0) {
        expressions.push_back("$1");
      } else if (i == 1) {
        expressions.push_back(Placeholder(next++));
      } else {
        expressions.push_back("repeat('0', " + Placeholder(next++) + ")");
      }
    }
    sql = R"(INSERT INTO "OriginalCourse" )" + ColumnsAndValues(columns, expressions) +
          R"( WHERE NOT EXISTS (SELECT 1 FROM "OriginalCourse" WHERE "OriginalCourseID" = $1))";
  }
  return &sql;
}

const std::string* PostgresBlockStatements::CourseBlock(const CourseBlockRows& block,
                                                       std::vector<Parameter>& values) {
  // $1, the ID, and $2, the parent's ID, are conditions whether they are
  // written or not; the other non-empty columns follow in binding order,
  // then the module names.
  const std::array<std::pair<const char*, std::string_view>, 9> columns = {{
      {R"("CourseID")", block.course_id},
      {R"("Name")", block.name},
      {R"("OriginalCourseID")", block.parent_course_id},
      {R"("RecommendedAssistantStatus")", block.assistant},
      {R"("RecommendedAudioMode")", block.audio_mode},
      {R"("RecommendedFeedbackLevel")", block.feedback_level},
      {R"("RecommendedPrePostStatus")", block.pre_post_status},
      {R"("RecommendedQuizStatus")", block.quiz_status},
      {R"("RecommendedToolbarDisplay")", block.toolbar_display},
  }};
  constexpr std::size_t kIdColumn = 0;
  constexpr std::size_t kParentColumn = 2;
  values.assign({block.course_id, block.parent_course_id});
  unsigned written = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].second.empty()) continue;
    written |= 1u << i;
    if (i != kIdColumn && i != kParentColumn) values.emplace_back(columns[i].second);
  }
  if ((written & (1u << kIdColumn)) == 0) return nullptr;

  std::string& sql = course_block_[written];
  if (sql.empty()) {
    std::vector<std::string> names;
    std::vector<std::string> expressions;
    std::size_t next = 3;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if ((written & (1u << i)) == 0) continue;
      names.emplace_back(columns[i].first);
      expressions.push_back(i == kIdColumn ? "$1" : i == kParentColumn ? "$2" : Placeholder(next++));
    }
    const std::string module_names = Placeholder(next);
    // One snapshot for the whole statement: the modules go where the course
    // was there before it, or where it added the course.
    sql = R"(WITH parent AS (SELECT EXISTS (SELECT 1 FROM "OriginalCourse" WHERE "OriginalCourseID" = $2) AS found),)"
          R"( course AS (SELECT EXISTS (SELECT 1 FROM "Course" WHERE "CourseID" = $1) AS found),)"
          R"( added_course AS (INSERT INTO "Course" )" +
          ColumnsAndValues(names, expressions) +
          R"( FROM parent, course WHERE parent.found AND NOT course.found RETURNING 1),)"
          R"( course_there AS (SELECT course.found OR EXISTS (SELECT 1 FROM added_course) AS found FROM course),)"
          // The numbers stored for the course, read with one index scan:
          // a scan per number costs the server more than the rest of the
          // block when the modules are there already. A row without a number
          // stands for none (and would make "<> ALL" unknown).
          R"( stored AS (SELECT array_agg("ModuleNumber") AS numbers FROM "ModuleNames")"
          R"( WHERE "CourseID" = $1 AND "ModuleNumber" IS NOT NULL),)"
          R"( added_modules AS (INSERT INTO "ModuleNames" ("CourseID", "ModuleNumber", "Name"))"
          R"( SELECT $1, module.number, module.name)"
          R"( FROM course_there, stored, unnest()" + module_names + R"(::text[]) WITH ORDINALITY AS module (name, number))"
          R"( WHERE course_there.found AND (stored.numbers IS NULL OR module.number <> ALL (stored.numbers)))"
          R"( RETURNING 1))"
          R"( SELECT parent.found, course_there.found,)"
          R"( (SELECT count(*) FROM added_course) + (SELECT count(*) FROM added_modules))"
          R"( FROM parent, course_there)";
  }
  return &sql;
}

bool FoundAt(const PGresult* result, int column) {
  return Pq().PQntuples(result) == 1 && Pq().PQnfields(result) > column && std::string_view(Pq().PQgetvalue(result, 0, column)) == "t";
}

std::int64_t CountAt(const PGresult* result, int column) {
  std::int64_t rows = 0;
  if (Pq().PQntuples(result) == 1 && Pq().PQnfields(result) > column) {
    const std::string_view text = Pq().PQgetvalue(result, 0, column);
    std::from_chars(text.data(), text.data() + text.size(), rows);
  }
  return rows;
}

std::int64_t CommandRows(const PGresult* result) {
  const std::string_view text = Pq().PQcmdTuples(const_cast<PGresult*>(result));
  std::int64_t rows = 0;
  std::from_chars(text.data(), text.data() + text.size(), rows);
  return rows;
}

}  // namespace quorvane
