/*
 * Reuses the module name strings from block to block by counting the live ones instead of emptying
 * the vector.
 */
#include "definition/CourseValues.h"

namespace quorvane {

void CourseValues::Clear() {
  for (std::string* text : {&course_id, &name, &parent_course_id, &audio_mode, &toolbar_display, &assistant,
                            &quiz_status, &pre_post_status, &feedback_level}) {
    text->clear();
  }
  module_count_ = 0;
}

void CourseValues::AddModuleName(std::string_view module_name) {
  if (module_count_ < module_names_.size()) {
    module_names_[module_count_].assign(module_name);
  } else {
    module_names_.emplace_back(module_name);
  }
  ++module_count_;
}

const std::vector<std::string>& CourseValues::ModuleNames() {
  // Drops what a longer block left behind: with five strings held and two added since Clear, the
  // last three go.
  module_names_.resize(module_count_);
  return module_names_;
}

}  // namespace quorvane
