#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The values of a course block read to "#END", in key table order; each
// "ModuleName" appended one entry to `module_names`.
struct CourseBlockValues {
  std::string course_id;
  std::string name;
  std::string parent_course_id;
  std::string audio_mode;
  std::string toolbar_display;
  std::string assistant;
  std::string quiz_status;
  std::string pre_post_status;
  std::string feedback_level;
  std::vector<std::string> module_names;

  // Empties every value; the texts keep their memory for the next block,
  // the module names' in `spare`.
  void Clear(std::vector<std::string>& spare) {
    for (std::string* text : {&course_id, &name, &parent_course_id, &audio_mode, &toolbar_display, &assistant,
                              &quiz_status, &pre_post_status, &feedback_level}) {
      text->clear();
    }
    for (std::string& module_name : module_names) spare.push_back(std::move(module_name));
    module_names.clear();
  }

  // Appends a module name, in the memory of a spare text when there is one.
  void AddModuleName(std::string_view module_name, std::vector<std::string>& spare) {
    if (spare.empty()) {
      module_names.emplace_back(module_name);
      return;
    }
    module_names.push_back(std::move(spare.back()));
    spare.pop_back();
    module_names.back().assign(module_name);
  }
};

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

  // Stores a finished course block; the reader calls it once per block. By
  // default AddSubCourseRecord and then AddModuleNameRecord, the second
  // whatever the first returned. True when both returned true.
  virtual bool StoreCourseBlock(const std::string& database, const CourseBlockValues& block);
};

}  // namespace quorvane
