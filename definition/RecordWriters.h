#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "definition/BlockValues.h"

namespace quorvane {

// The record writers as the block readers call them at "#END". A writer that
// returns false has already said why on the diagnostic channel.
class RecordWriters {
 public:
  virtual ~RecordWriters() = default;

  virtual bool AddOriginalCourseRecord(const std::string& database, const std::string& original_course_id,
                                       const std::string& name, std::int32_t topic_states,
                                       std::int32_t action_states) = 0;

  // Argument order as the writer takes it: feedback level before assistant.
  virtual bool AddSubCourseRecord(const std::string& database, const std::string& course_id,
                                  const std::string& name, const std::string& parent_course_id,
                                  const std::string& audio_mode, const std::string& toolbar_display,
                                  const std::string& feedback_level, const std::string& assistant,
                                  const std::string& quiz_status, const std::string& pre_post_status) = 0;

  virtual bool AddModuleNameRecord(const std::string& database, const std::string& course_id,
                                   const std::vector<std::string>& module_names) = 0;

  // A finished course block row by row: AddSubCourseRecord and then
  // AddModuleNameRecord, the second whatever the first returned. True when
  // both returned true.
  virtual bool AddCourseBlockRecords(const std::string& database, const CourseBlockValues& block);

  // Store a finished block; the reader calls them once per block. A
  // block's result is handed over once it is known: at once by default;
  // writers that store blocks together hand results over later, in the
  // order of the blocks. The values may change as soon as the call returns.
  using BlockDone = std::function<void(bool result)>;
  virtual void StoreOriginalCourseBlock(const std::string& database, const OriginalCourseValues& values,
                                        BlockDone done);
  virtual void StoreCourseBlock(const std::string& database, const CourseBlockValues& block, BlockDone done);
};

}  // namespace quorvane
