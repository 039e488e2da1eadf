#include "database/CourseDatabaseWriters.h"

#include <algorithm>
#include <limits>

#include "database/CourseRecordSet.h"
#include "database/DatabaseError.h"
#include "database/ModuleNamesRecordSet.h"
#include "database/OriginalCourseRecordSet.h"
#include "common/TextEncoding.h"
#include "definition/Text.h"

namespace quorvane {
namespace {

constexpr int kMaxModuleNumber = std::numeric_limits<std::int16_t>::max();
// "topic" or "action" when the blank state texts up to that count (counted
// in that order) are longer than `limit`: no row of any engine holds them,
// so they are refused before they are built (a count near 2^31 would cost
// gigabytes for nothing). A row that only the engine's own overhead makes
// too long goes to the engine, which refuses it with its own text.
const char* TooManyStates(const OriginalCourseValues& row, std::size_t limit) {
  std::size_t size = 0;
  for (const auto& [count, what] : {std::pair{row.topic_states, "topic"}, std::pair{row.action_states, "action"}}) {
    if (count <= 0) continue;
    size += static_cast<std::size_t>(count);
    if (size > limit) return what;
  }
  return nullptr;
}

std::string ParentMissingText(const std::string& parent_course_id) {
  return "AddSubCourseRecord : The OriginalCourseID does not exist: " + parent_course_id;
}

// The parent's own block failed with a database error, or lost its rows
// after all: the file is not to blame.
std::string ParentNotStoredText(const std::string& parent_course_id) {
  return "AddSubCourseRecord : The OriginalCourseID was not stored because of an error: " + parent_course_id;
}

std::string CourseMissingText(const std::string& course_id) {
  return "AddModuleNameRecord : The CourseID does not exist: " + course_id;
}

// Notes a column whose stored value differs from the given one. An empty
// given text is never written, so there is nothing to compare.
void Compare(std::vector<ColumnDifference>& differences, std::string_view column, const std::string& stored,
             std::string_view given) {
  if (given.empty()) return;
  std::string storage;
  const std::string_view as_stored = AsStoredText(given, storage);
  if (stored != as_stored) differences.push_back({column, stored, std::string(as_stored)});
}

// Compares a found row's members with the given values, column by column
// as the set binds them: each column is named once, where the set binds it.
// The key columns found the row and are not compared.
class RowComparison final : public FieldExchange {
 public:
  RowComparison(CourseTable table, std::span<const std::string_view> given)
      : key_(course_tables::Of(table).key), given_(given) {}

  void Text(std::string_view column, std::string& stored) override {
    const std::string_view given = given_[next_++];
    if (std::find(key_.begin(), key_.end(), column) == key_.end()) Compare(differences, column, stored, given);
  }
  // Only [ModuleNames] has a number, and its rows are compared by name.
  void Short(std::string_view, std::int16_t&) override { ++next_; }

  std::vector<ColumnDifference> differences;

 private:
  std::span<const std::string_view> key_;
  std::span<const std::string_view> given_;
  std::size_t next_ = 0;
};

// The columns of the found row in `set` whose stored values differ from
// `given`, which holds a value for each column of `table` in the table's
// order, key columns included.
template <CourseTable table, std::size_t count>
std::vector<ColumnDifference> Differences(RecordSet& set, const std::string_view (&given)[count]) {
  static_assert(count == course_tables::Of(table).columns.size(), "a given value for each column of the table");
  RowComparison comparison(table, given);
  set.DoFieldExchange(comparison);
  return std::move(comparison.differences);
}

// Stored values matter only to an observer, which hears how they differ;
// otherwise whether the row is there is all a writer needs, and the key's
// index alone answers that.
void OpenByKey(RecordSet& set, std::initializer_list<Condition> key, bool read_values) {
  if (read_values) {
    set.Open(key);
  } else {
    set.Open(key, {});
  }
}

// Closes a writer's record sets on every path out of it: they are the
// writers' own, kept from block to block so that their members keep their
// memory, and each writer opens them anew.
struct Closing {
  RecordSet& first;
  RecordSet& second;
  ~Closing() {
    first.Close();
    second.Close();
  }
};

}  // namespace

bool CourseDatabaseWriters::StillThere(const SeenRow& row, const std::string& database,
                                       const std::string& id) const {
  if (row.batch == 0 || row.id != id || row.database != database) return false;
  return LockedBatch(database) == row.batch;
}

void CourseDatabaseWriters::Saw(SeenRow& row, const std::string& database, const std::string& id) {
  // A row stored with an empty ID holds no ID at all (an empty text is never
  // written), so a selection by the empty ID does not find it.
  if (id.empty()) {
    row.batch = 0;
    return;
  }
  row.database = database;
  row.id = id;
  row.batch = LockedBatch(database);
}

bool CourseDatabaseWriters::IsThere(RecordSet& set, SeenRow& seen, const std::string& database,
                                    std::string_view column, const std::string& id) {
  if (StillThere(seen, database, id)) return true;
  set.Open({{column, id}}, {});
  if (set.IsEmpty()) return false;
  Saw(seen, database, id);
  return true;
}

std::uint64_t CourseDatabaseWriters::LockedBatch(const std::string& database) const {
  const Session* session = databases_.Existing(database);
  return session == nullptr ? 0 : session->LockedBatch();
}

bool CourseDatabaseWriters::Store(RecordSet& set, CourseTable table, const RowKey& key,
                                  std::initializer_list<Condition> by_key) {
  try {
    try {
      set.Update();
    } catch (const DatabaseError& error) {
      // A unique key refused the row: found, when another program stored
      // a row with the same key since the test. A unique index on other
      // columns refuses a row that is not there, which is an error.
      if (error.GetKind() != DatabaseError::Kind::kUniqueViolation) throw;
      set.Open(by_key, {});
      if (set.IsEmpty()) throw;
      if (observer_ != nullptr) observer_->RowFound(table, key, {});
      return false;
    }
    if (observer_ != nullptr) observer_->RowAdded(table, key);
    return true;
  } catch (const DatabaseError& error) {
    if (observer_ != nullptr) observer_->RowFailed(table, key, error.DiagnosticText());
    throw;
  }
}

void CourseDatabaseWriters::Found(CourseTable table, const RowKey& key,
                                  std::span<const ColumnDifference> differences) {
  if (observer_ != nullptr) observer_->RowFound(table, key, differences);
}

void CourseDatabaseWriters::Failed(const std::string& database, const DatabaseError& error) {
  if (errors_ != nullptr) {
    errors_->Failed(database, error);
  } else {
    diagnostics_.Write(error.DiagnosticText());
  }
}

void CourseDatabaseWriters::AskKeys(const Block& block, KeyQuestions& questions) {
  if (block.IsOriginalCourse()) {
    questions.Ask(CourseTable::kOriginalCourse, block.original.original_course_id);
    return;
  }
  questions.Ask(CourseTable::kOriginalCourse, block.course.parent_course_id);
  questions.Ask(CourseTable::kCourse, block.course.course_id);
  questions.Ask(CourseTable::kModuleNames, block.course.course_id);
}

bool CourseDatabaseWriters::AddOriginalCourseRecord(const std::string& database, const OriginalCourseValues& row) {
  const std::string& original_course_id = row.original_course_id;
  const std::string& name = row.name;
  const std::int32_t topic_states = row.topic_states;
  const std::int32_t action_states = row.action_states;
  OriginalCourseRecordSet& originals = originals_;
  originals.SetDatabase(database);
  const Closing closing{originals, originals};
  const RowKey key{original_course_id};
  try {
    OpenByKey(originals, {{"[OriginalCourseID]", original_course_id}}, observer_ != nullptr);
    if (!originals.IsEmpty()) {
      if (observer_ != nullptr) {
        const std::string topic_text = RepeatChar('0', topic_states);
        const std::string action_text = RepeatChar('0', action_states);
        Found(CourseTable::kOriginalCourse, key,
              Differences<CourseTable::kOriginalCourse>(originals,
                                                        {original_course_id, name, topic_text, action_text}));
      }
    } else {
      // Refuse a count the database cannot hold before building its text:
      // a count near 2^31 would otherwise cost gigabytes for nothing. The
      // limit holds for the whole row, so the other values take their share.
      if (const char* what = TooManyStates(row, originals.MaxTextLength())) {
        const std::string text = std::string("AddOriginalCourseRecord : Too many blank ") + what +
                                 " states for OriginalCourseID: " + original_course_id;
        if (observer_ != nullptr) observer_->RowFailed(CourseTable::kOriginalCourse, key, text);
        diagnostics_.Write(text);
        return false;
      }
      originals.AddNew();
      originals.original_course_id = original_course_id;
      originals.name = name;
      originals.blank_topic_states = RepeatChar('0', topic_states);
      originals.blank_action_states = RepeatChar('0', action_states);
      Store(originals, CourseTable::kOriginalCourse, key, {{"[OriginalCourseID]", original_course_id}});
    }
    originals.Close();
    Saw(original_seen_, database, original_course_id);
    databases_.NoteStored(database, original_course_id);
    return true;
  } catch (const DatabaseError& error) {
    databases_.NoteNotStored(database, original_course_id);
    Failed(database, error);
    return false;
  }
}

bool CourseDatabaseWriters::AddSubCourseRecord(const std::string& database, const CourseBlockValues& block) {
  const std::string& course_id = block.course_id;
  const std::string& parent_course_id = block.parent_course_id;
  OriginalCourseRecordSet& originals = originals_;
  CourseRecordSet& courses = courses_;
  originals.SetDatabase(database);
  courses.SetDatabase(database);
  const Closing closing{originals, courses};
  const RowKey key{course_id};
  course_failed_.reset();
  try {
    if (!IsThere(originals, original_seen_, database, "[OriginalCourseID]", parent_course_id)) {
      diagnostics_.Write(databases_.NotStoredByError(database, parent_course_id) ? ParentNotStoredText(parent_course_id)
                                                                                : ParentMissingText(parent_course_id));
      return false;
    }
    OpenByKey(courses, {{"[CourseID]", course_id}}, observer_ != nullptr);
    if (!courses.IsEmpty()) {
      if (observer_ != nullptr) {
        Found(CourseTable::kCourse, key,
              Differences<CourseTable::kCourse>(
                  courses, {course_id, block.name, parent_course_id, block.assistant, block.audio_mode,
                            block.feedback_level, block.pre_post_status, block.quiz_status, block.toolbar_display}));
      }
    } else {
      courses.AddNew();
      courses.course_id = course_id;
      courses.original_course_id = parent_course_id;
      courses.name = block.name;
      courses.recommended_toolbar_display = block.toolbar_display;
      courses.recommended_assistant_status = block.assistant;
      courses.recommended_audio_mode = block.audio_mode;
      courses.recommended_quiz_status = block.quiz_status;
      courses.recommended_pre_post_status = block.pre_post_status;
      courses.recommended_feedback_level = block.feedback_level;
      Store(courses, CourseTable::kCourse, key, {{"[CourseID]", course_id}});
    }
    courses.Close();
    Saw(course_seen_, database, course_id);
    return true;
  } catch (const DatabaseError& error) {
    course_failed_.emplace(database, course_id);
    Failed(database, error);
    return false;
  }
}

bool CourseDatabaseWriters::AddModuleNameRecord(const std::string& database, const std::string& course_id,
                                                const std::vector<std::string>& module_names) {
  ModuleNamesRecordSet& modules = modules_;
  CourseRecordSet& courses = courses_;
  modules.SetDatabase(database);
  courses.SetDatabase(database);
  const Closing closing{modules, courses};
  if (const auto failed = std::exchange(course_failed_, std::nullopt);
      failed && failed->first == database && failed->second == course_id) {
    return false;
  }
  try {
    if (!IsThere(courses, course_seen_, database, "[CourseID]", course_id)) {
      diagnostics_.Write(CourseMissingText(course_id));
      return false;
    }
    if (module_names.empty()) return true;
    // Modules are matched by number alone. One selection of the course's
    // module rows tells which numbers are there, where a selection per
    // number would cost a lookup per module.
    const std::size_t count = std::min<std::size_t>(module_names.size(), kMaxModuleNumber);
    std::vector<bool>& there = module_there_;
    there.assign(count + 1, false);
    std::vector<std::string>& stored_names = stored_names_;
    stored_names.resize(observer_ != nullptr ? count + 1 : 0);
    if (observer_ != nullptr) {
      modules.Open({{"[CourseID]", course_id}}, {"[ModuleNumber]", "[Name]"});
    } else {
      modules.Open({{"[CourseID]", course_id}}, {"[ModuleNumber]"});
    }
    for (; !modules.IsEOF(); modules.MoveNext()) {
      const int number = modules.module_number;
      if (number < 1 || static_cast<std::size_t>(number) > count || there[number]) continue;
      there[number] = true;
      if (observer_ != nullptr) stored_names[number] = modules.name;
    }
    for (std::size_t number = 1; number <= count; ++number) {
      const std::string& module_name = module_names[number - 1];
      const RowKey key{course_id, static_cast<int>(number)};
      if (there[number]) {
        if (observer_ != nullptr) {
          std::vector<ColumnDifference> differences;
          Compare(differences, "[Name]", stored_names[number], module_name);
          Found(CourseTable::kModuleNames, key, differences);
        }
        continue;
      }
      modules.AddNew();
      modules.course_id = course_id;
      modules.module_number = static_cast<std::int16_t>(number);
      modules.name = module_name;
      Store(modules, CourseTable::kModuleNames, key,
            {{"[CourseID]", course_id}, {"[ModuleNumber]", static_cast<std::int64_t>(number)}});
    }
    modules.Close();
    if (module_names.size() > count) {
      diagnostics_.Write("AddModuleNameRecord : Too many modules for CourseID: " + course_id);
      return false;
    }
    return true;
  } catch (const DatabaseError& error) {
    Failed(database, error);
    return false;
  }
}

}  // namespace quorvane
