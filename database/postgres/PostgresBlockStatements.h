#pragma once

#include "database/postgres/LibPq.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "database/Engine.h"

namespace quorvane {

// The statements with which a PostgreSQL connection stores a block in one
// go: each does the lookups and inserts of its block's writers at once, with
// their conditions in SQL. Values are bound, never spliced. An empty text is not written, as
// by the record sets, so each set of non-empty columns has a statement text
// of its own; the texts are made once and kept.
class PostgresBlockStatements {
 public:
  // The [OriginalCourse] row when no row has its ID; its command tag tells
  // the rows added. Null when every column is empty.
  const std::string* OriginalCourse(const OriginalCourseRow& row, std::vector<Parameter>& values);

  // A whole course block: the [Course] row when its original course is
  // there and no row has its ID, then the module rows whose numbers the
  // course lacks, when the course is there (before, or added now). The
  // module names are bound as one text array, after the other values. Its
  // result: whether the original course was there, whether the course is,
  // rows added. Null for an empty course ID; not for an empty module name,
  // which the statement would write.
  const std::string* CourseBlock(const CourseBlockRows& block, std::vector<Parameter>& values);

 private:
  std::map<unsigned, std::string> original_course_;  // by set of non-empty columns
  std::map<unsigned, std::string> course_block_;
};

// A result's column of the one row of CourseBlock: a truth value or a count.
bool FoundAt(const PGresult* result, int column);
std::int64_t CountAt(const PGresult* result, int column);
// The rows that an INSERT added, from its command tag.
std::int64_t CommandRows(const PGresult* result);

}  // namespace quorvane
