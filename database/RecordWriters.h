#pragma once

#include <string>
#include <vector>

#include "definition/Block.h"

namespace quorvane {

// The record writers: they store one finished block in the course database
// `database`. A writer that returns false has already said why on its
// diagnostic channel.
class RecordWriters {
 public:
  virtual ~RecordWriters() = default;

  virtual bool AddOriginalCourseRecord(const std::string& database, const OriginalCourseValues& block) = 0;
  virtual bool AddSubCourseRecord(const std::string& database, const CourseBlockValues& block) = 0;
  virtual bool AddModuleNameRecord(const std::string& database, const std::string& course_id,
                                   const std::vector<std::string>& module_names) = 0;

  // A finished block: an original course by AddOriginalCourseRecord; a
  // course by AddSubCourseRecord and then AddModuleNameRecord, the second
  // whatever the first returned. True when every writer returned true.
  bool StoreBlock(const std::string& database, const Block& block) {
    if (block.IsOriginalCourse()) return AddOriginalCourseRecord(database, block.original);
    const bool course_stored = AddSubCourseRecord(database, block.course);
    const bool modules_stored = AddModuleNameRecord(database, block.course.course_id, block.course.module_names);
    return course_stored && modules_stored;
  }
};

}  // namespace quorvane
