#pragma once

#include <span>
#include <string>
#include <string_view>

#include "database/CourseTables.h"

namespace quorvane {

// The key of one row: an ID, and for [ModuleNames] the module number.
struct RowKey {
  std::string_view id;
  int module_number = 0;
};

// A column of a row that was there already whose stored value differs from
// the value the writer was given (a load keeps the stored one).
struct ColumnDifference {
  std::string_view column;
  std::string stored;
  std::string given;
};

// Hears what the record writers do with each row, for tools that explain a
// load. The writers' texts and results do not depend on it.
class RowObserver {
 public:
  virtual ~RowObserver() = default;
  virtual void RowAdded(CourseTable table, const RowKey& key) = 0;
  virtual void RowFound(CourseTable table, const RowKey& key, std::span<const ColumnDifference> differences) = 0;
  // Storing the row failed; `reason` is the text the writer writes.
  virtual void RowFailed(CourseTable table, const RowKey& key, const std::string& reason) = 0;
};

}  // namespace quorvane
