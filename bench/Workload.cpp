/*
 * Turns a scale into the made-up rows of a benchmark and, through DefinitionWriter, into a
 * definition file. GenerateRows derives its values from the scale and loop counters, with no clock
 * or random source, so separate runs and sinks see equal rows. It pushes them one at a time into a
 * RowSink, so memory does not grow with the scale. DefinitionWriter is such a sink and must hear a
 * course before its modules, since module lines go into the block still open.
 */
#include "bench/Workload.h"

#include <charconv>
#include <cstdio>

namespace quorvane::bench {
namespace {

constexpr std::string_view kAudioModes[] = {"ON", "OFF", "AUTO"};
constexpr std::string_view kToolbarDisplays[] = {"TEXTICONS", "TEXT", "ICONS"};
constexpr std::string_view kOnOff[] = {"ON", "OFF"};
constexpr std::string_view kFeedbackLevels[] = {"FULL", "NONE", "PARTIAL"};
constexpr std::string_view kSubjects[] = {"Word Processing", "Spreadsheets", "Presentations", "E-mail",
                                          "Datenbanken für Einsteiger", "Gestion de projet"};

// The width is a minimum: Number(7, 3) gives "007", while Number(1000, 3) gives "1000" uncut.
std::string Number(std::uint64_t value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*llu", width, static_cast<unsigned long long>(value));
  return text;
}

template <std::size_t N>
std::string Pick(const std::string_view (&values)[N], std::uint64_t index) {
  return std::string(values[index % N]);
}

}  // namespace

std::uint64_t Scale::Rows() const {
  // Widened before the multiplication, which could otherwise wrap at 32 bits. S gives 1000 + 10000
  // + 100000 = 111000 rows.
  const std::uint64_t courses = std::uint64_t{originals} * courses_per_original;
  return originals + courses + courses * modules_per_course;
}

std::optional<Scale> ParseScale(std::string_view text) {
  if (text == "S") return Scale{1000, 10, 10};
  if (text == "L") return Scale{10000, 10, 10};
  std::uint32_t parts[3] = {};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    // from_chars takes no leading space or sign and reports a number beyond 32 bits as an error.
    // So "2x3x4" parses, "2x3" and "-2x3x4" do not, and a zero is accepted.
    const auto [next, error] = std::from_chars(p, end, parts[i]);
    if (error != std::errc() || next == p) return std::nullopt;
    p = next;
    if (i < 2) {
      if (p == end || *p != 'x') return std::nullopt;
      ++p;
    }
  }
  if (p != end) return std::nullopt;
  return Scale{parts[0], parts[1], parts[2]};
}

void GenerateRows(const Scale& scale, RowSink& sink) {
  // Runs on across original courses, so the settings vary even with one course per original.
  std::uint64_t course_index = 0;
  for (std::uint32_t o = 1; o <= scale.originals; ++o) {
    OriginalCourseRow original;
    original.id = "OC" + Number(o, 6);
    original.name = std::string(kSubjects[o % std::size(kSubjects)]) + ", part " + std::to_string(o);
    // Lengths run from 0 to 3 here and from 0 to 2 below; for o = 12 both texts are empty.
    original.blank_topic_states.assign(o % 4, '0');
    original.blank_action_states.assign(o % 3, '0');
    sink.OriginalCourse(original);
    for (std::uint32_t c = 1; c <= scale.courses_per_original; ++c, ++course_index) {
      CourseRow course;
      course.id = original.id + "-C" + Number(c, 3);
      course.name = original.name + " (track " + std::to_string(c) + ")";
      course.original_course_id = original.id;
      course.audio_mode = Pick(kAudioModes, course_index);
      // With divisors 1, 3 and 9, audio, toolbar and feedback count like base-3 digits: 27 courses
      // in a row show every combination. The on/off settings use 1, 2 and 4 likewise and repeat
      // after 8.
      course.toolbar_display = Pick(kToolbarDisplays, course_index / 3);
      course.assistant = Pick(kOnOff, course_index);
      course.quiz_status = Pick(kOnOff, course_index / 2);
      course.pre_post_status = Pick(kOnOff, course_index / 4);
      course.feedback_level = Pick(kFeedbackLevels, course_index / 9);
      sink.Course(course);
      ModuleRow module;
      module.course_id = course.id;
      for (std::uint32_t m = 1; m <= scale.modules_per_course; ++m) {
        module.number = m;
        module.name = "Lesson " + std::to_string(m) + ": " + std::string(kSubjects[(o + m) % std::size(kSubjects)]);
        sink.Module(module);
      }
    }
  }
}

namespace {

// Writes the blocks in the layout of the shipped example, buffering the
// modules of a course until its block ends.
class DefinitionWriter final : public RowSink {
 public:
  explicit DefinitionWriter(std::ostream& out) : out_(out) {}
  ~DefinitionWriter() override { EndCourse(); }

  void OriginalCourse(const OriginalCourseRow& row) override {
    EndCourse();
    out_ << "\n; " << row.name << "\n#NewOriginalCourse\n"
         << "OriginalCourseID      " << row.id << "\n"
         << "OriginalCourseName    \"" << row.name << "\"\n"
         << "NoOfBlankTopicsStates " << row.blank_topic_states.size() << "\n"
         << "NoOfBlankActionStates " << row.blank_action_states.size() << "\n#END\n";
  }
  void Course(const CourseRow& row) override {
    EndCourse();
    out_ << "\n#NewCourse\n"
         << "CourseID        " << row.id << "\n"
         << "CourseName      \"" << row.name << "\"\n"
         << "ParentCourseID  " << row.original_course_id << "\n"
         << "AudioMode       " << row.audio_mode << "\n"
         << "ToolbarDisplay  " << row.toolbar_display << "\n"
         << "Assistant       " << row.assistant << "\n"
         << "QuizStatus      " << row.quiz_status << "\n"
         << "PrePostStatus   " << row.pre_post_status << "\n"
         << "FeedbackLevel   " << row.feedback_level << "\n";
    in_course_ = true;
  }
  void Module(const ModuleRow& row) override { out_ << "ModuleName      \"" << row.name << "\"\n"; }

 private:
  // Does nothing when no course is open, so each new block and the destructor can call it without
  // a stray #END.
  void EndCourse() {
    if (in_course_) out_ << "#END\n";
    in_course_ = false;
  }

  std::ostream& out_;
  bool in_course_ = false;
};

}  // namespace

void WriteDefinitionFile(const Scale& scale, std::ostream& out) {
  out << "; Course definitions generated for the quorvane benchmark: " << scale.originals << " x "
      << scale.courses_per_original << " x " << scale.modules_per_course << ".\n";
  // Its destructor writes the last #END, so the text is complete once this function returns.
  DefinitionWriter writer(out);
  GenerateRows(scale, writer);
}

}  // namespace quorvane::bench
