#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "database/Engine.h"
#include "database/RowObserver.h"
#include "tools/check/CheckState.h"

namespace quorvane::check {

// Where the run first met each row, and whether it added the row or found
// it in the database. Kept in a private SQLite database in a temporary
// file, so that memory stays that of its cache whatever the number of rows.
class RowMarks {
 public:
  struct Mark {
    Location where;
    bool added;
  };

  // Throws DatabaseError when the scratch database cannot be made.
  RowMarks();
  ~RowMarks();
  RowMarks(const RowMarks&) = delete;
  RowMarks& operator=(const RowMarks&) = delete;

  // The row's mark, if it has one; its ID as the database compares it (as
  // stored).
  std::optional<Mark> Find(CourseTable table, const RowKey& key);
  // Marks a row; a row marked already keeps its mark.
  void Add(CourseTable table, const RowKey& key, const Mark& mark);

 private:
  std::unique_ptr<Engine> marks_;
  Statement find_;
  Statement add_;
  std::vector<ColumnText> found_;
};

}  // namespace quorvane::check
