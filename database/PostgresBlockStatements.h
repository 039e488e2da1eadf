#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "database/Connection.h"

namespace quorvane {

// The statements with which a PostgreSQL connection stores a block in one
// go: each does a writer's lookups and inserts at once, with the conditions
// in SQL. Values are bound, never spliced. An empty text is not written, as
// by the record sets, so each set of non-empty columns has a statement text
// of its own; the texts are made once and kept.
class PostgresBlockStatements {
 public:
  // The [OriginalCourse] row when no row has its ID; its command tag tells
  // the rows added. Null when every column is empty.
  const std::string* OriginalCourse(const OriginalCourseRow& row, std::vector<Parameter>& values);

  // The [Course] row when its original course is there and no row has its
  // ID. Its result: whether the original course was there, rows added.
  const std::string* Course(const CourseBlockRows& block, std::vector<Parameter>& values);

  // The module rows whose numbers the course lacks, when the course is
  // there; bound with the course ID and the names as a text array. Its
  // result: whether the course was there, rows added. Not for an empty
  // course ID or name, which the statement would write.
  const std::string& Modules() const;

 private:
  std::map<unsigned, std::string> original_course_;  // by set of non-empty columns
  std::map<unsigned, std::string> course_;
};

// The two columns of the result of Course and Modules.
bool WasFound(const PGresult* result);
std::int64_t RowsAdded(const PGresult* result);

}  // namespace quorvane
