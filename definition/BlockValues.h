#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The values of an original course block read to "#END". A count line that
// is missing counts 0: no blank states.
struct OriginalCourseValues {
  std::string original_course_id;
  std::string name;
  std::int32_t topic_states = 0;
  std::int32_t action_states = 0;

  // Empties every value; the texts keep their memory for the next block.
  void Clear() {
    original_course_id.clear();
    name.clear();
    topic_states = 0;
    action_states = 0;
  }
};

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

}  // namespace quorvane
