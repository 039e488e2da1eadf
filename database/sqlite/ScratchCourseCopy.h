#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "database/Engine.h"

namespace quorvane {

// The three course tables copied, row by row, into a private SQLite
// database in a temporary file, so that memory stays the same whatever the
// number of rows. The copy keeps values as they come (columns without a
// type, texts byte for byte), checks nothing, and has an index for each way the program reads a
// table; its scans give texts in the order of their bytes. A module number
// that reads as a whole number ("10", 10.0) is stored as that number, so
// that modules come in number order; any other value stays as it is.
class ScratchCourseCopy {
 public:
  enum class Table : std::uint8_t { kOriginalCourse, kCourse, kModuleNames };

  // Begins the copy's one transaction. Throws DatabaseError.
  ScratchCourseCopy();
  ~ScratchCourseCopy();
  ScratchCourseCopy(const ScratchCourseCopy&) = delete;
  ScratchCourseCopy& operator=(const ScratchCourseCopy&) = delete;

  // A row of `table`: `columns` bracketed ("[CourseID]"), at most 32, each
  // with its value in `row`; NULL stays NULL.
  void Add(Table table, std::span<const std::string_view> columns, std::span<const ColumnText> row);

  // Commits the rows and hands the copy over. Throws DatabaseError, its
  // text `failure` and the reason.
  std::unique_ptr<Engine> Finish(std::string_view failure);

 private:
  std::unique_ptr<Engine> copy_;
  std::vector<std::string_view> present_;
  std::vector<Parameter> values_;
};

}  // namespace quorvane
