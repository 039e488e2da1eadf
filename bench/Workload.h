#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::bench {

// O original courses, each with C courses, each with M modules.
struct Scale {
  std::uint32_t originals = 0;
  std::uint32_t courses_per_original = 0;
  std::uint32_t modules_per_course = 0;

  std::uint64_t Rows() const;
};

// "S" (1000x10x10), "L" (10000x10x10) or "OxCxM"; nullopt for anything else.
std::optional<Scale> ParseScale(std::string_view text);

// The rows of a workload exactly as quorvane stores them. A text that is
// empty stands for a column left NULL.
struct OriginalCourseRow {
  std::string id;
  std::string name;
  std::string blank_topic_states;
  std::string blank_action_states;
};

struct CourseRow {
  std::string id;
  std::string name;
  std::string original_course_id;
  std::string assistant;
  std::string audio_mode;
  std::string feedback_level;
  std::string pre_post_status;
  std::string quiz_status;
  std::string toolbar_display;
};

struct ModuleRow {
  std::string course_id;
  std::int64_t number = 0;
  std::string name;
};

// Hears the rows of a workload in file order: each original course, then its
// courses, each course followed by its modules. Deterministic.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void OriginalCourse(const OriginalCourseRow& row) = 0;
  virtual void Course(const CourseRow& row) = 0;
  virtual void Module(const ModuleRow& row) = 0;
};

void GenerateRows(const Scale& scale, RowSink& sink);

// Writes the definition file whose load stores exactly GenerateRows' rows.
void WriteDefinitionFile(const Scale& scale, std::ostream& out);

}  // namespace quorvane::bench
