#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The working values of a course block: a text per key in key table order,
// and the module name list. A reader keeps one for all its course blocks so
// that each block reuses the memory of the texts before it; Clear gives every
// block empty values.
struct CourseValues {
  std::string course_id;
  std::string name;
  std::string parent_course_id;
  std::string audio_mode;
  std::string toolbar_display;
  std::string assistant;
  std::string quiz_status;
  std::string pre_post_status;
  std::string feedback_level;

  // Every text empty and no module names.
  void Clear();
  void AddModuleName(std::string_view module_name);
  // The module names added since Clear, in order.
  const std::vector<std::string>& ModuleNames();

 private:
  std::vector<std::string> module_names_;  // the first module_count_ are this block's
  std::size_t module_count_ = 0;
};

}  // namespace quorvane
