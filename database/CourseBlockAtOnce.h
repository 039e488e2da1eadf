#pragma once

#include <optional>
#include <string>
#include <vector>

#include "database/Connection.h"
#include "database/DatabaseError.h"
#include "definition/RecordWriters.h"

namespace quorvane {

// A course block that the engine stored in one go when it was read, kept
// until the course writers that follow have taken their answers from it: the
// course writer first, then the module writer, each only when called with
// the block's own values. Holds the current block alone.
class CourseBlockAtOnce {
 public:
  // What the block's work found, or the error that its course writer meets
  // first (the connection broke on the way).
  struct Answer {
    CourseBlockOutcome outcome;
    std::optional<DatabaseError> broken;
  };

  // Has `connection` store `block`; afterwards the writers find an answer
  // only when the engine did the work, or broke on the way.
  void Store(Connection& connection, const std::string& database, const CourseBlockValues& block);
  void Forget() { stored_.reset(); }

  // The answer for the course writer's call with these values, once.
  std::optional<Answer> CourseAnswer(const std::string& database, const std::string& course_id,
                                     const std::string& name, const std::string& parent_course_id,
                                     const std::string& audio_mode, const std::string& toolbar_display,
                                     const std::string& feedback_level, const std::string& assistant,
                                     const std::string& quiz_status, const std::string& pre_post_status);
  // The answer for the module writer's call with these values, once the
  // course writer has taken its own. Never one after a broken connection:
  // the module writer then goes row by row, as it would have.
  std::optional<Answer> ModulesAnswer(const std::string& database, const std::string& course_id,
                                      const std::vector<std::string>& module_names);

 private:
  struct Stored {
    std::string database;
    CourseBlockValues values;
    Answer answer;
    bool course_answered = false;
  };
  std::optional<Stored> stored_;
};

}  // namespace quorvane
