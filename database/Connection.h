#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvane {

// A value handed to the engine as a bound parameter; it never becomes part
// of a statement's text.
using Parameter = std::variant<std::string_view, std::int64_t>;

// One equality condition of a selection. Column names are the record sets'
// bracketed names, such as "[CourseID]".
struct Condition {
  std::string_view column;
  Parameter value;
};

// One column of a row as text; nullopt for NULL.
using ColumnText = std::optional<std::string>;

// An [OriginalCourse] row for StoreOriginalCourse, as the writer receives it:
// the blank state columns hold one "0" per state.
struct OriginalCourseRow {
  std::string_view original_course_id;
  std::string_view name;
  std::int32_t topic_states = 0;
  std::int32_t action_states = 0;
};

// A course block for StoreCourseBlock: its [Course] row and its module names,
// as the course writers receive them.
struct CourseBlockRows {
  std::string_view course_id;
  std::string_view name;
  std::string_view parent_course_id;
  std::string_view assistant;
  std::string_view audio_mode;
  std::string_view feedback_level;
  std::string_view pre_post_status;
  std::string_view quiz_status;
  std::string_view toolbar_display;
  std::span<const std::string> module_names;
};

// What StoreCourseBlock found, each as the writer that looks for it would.
struct CourseBlockOutcome {
  bool parent_found = false;  // the original course was there: the course row is there now
  bool course_found = false;  // after the course row: the course was there, so its modules are now
};

// One open course database. Its statements run inside batches that it
// commits at block boundaries, so a crash never leaves a block half stored.
class Connection {
 public:
  virtual ~Connection() = default;

  // Reads `columns` of every row of `table` that meets every condition into
  // `values`, row after row (columns.size() values per row), and returns
  // the number of rows. Throws DatabaseError.
  virtual std::size_t SelectRows(std::string_view table, std::span<const Condition> selection,
                                 std::span<const std::string_view> columns, std::vector<ColumnText>& values) = 0;

  // Adds a row holding `values` in `columns`; every other column gets what
  // the table gives a new row. Returns false, storing nothing, when a row
  // with the same unique key is there already. Throws DatabaseError.
  virtual bool InsertRow(std::string_view table, std::span<const std::string_view> columns,
                         std::span<const Parameter> values) = 0;

  // Stores one block's rows in one go, where the engine can do that cheaper
  // than row by row, in one transaction committed at once; rows are added as
  // the writers add them: empty texts are not written, and a row whose key
  // is there already is left as it is.
  //   StoreOriginalCourse: the row when it is missing. True when it is there
  //   now.
  //   StoreCourseBlock: the course row when its original course is there and
  //   it is not; then each module row, numbered from 1, whose number is
  //   missing, when the course is there.
  // Nothing is stored, and the result is false or nullopt, when the engine
  // does not cover the block or the work failed: the writers then go row by
  // row, which meets any error again. Throws DatabaseError when the
  // connection broke on the way: the error that the first statement of the
  // row by row way would have met. The defaults cover nothing.
  virtual bool StoreOriginalCourse(const OriginalCourseRow& /*row*/) { return false; }
  virtual std::optional<CourseBlockOutcome> StoreCourseBlock(const CourseBlockRows& /*block*/) { return std::nullopt; }

  // Longest text value the database accepts.
  virtual std::size_t MaxTextLength() const = 0;

  // A block has ended: commits the work since the last commit once the
  // batch has held the database long enough. Returns true when no work is
  // left uncommitted. Never throws; a failed commit goes to the loss handler.
  virtual bool EndOfBlock() = 0;
  // The run has ended: commits everything, or in a dry run rolls it back.
  virtual void EndOfRun() = 0;

  // While the connection's current batch holds the database's write lock,
  // a number that no other batch of this connection has had; 0 otherwise.
  // No other program can change the database while the same number lasts,
  // so a row seen during it is still there. The default promises nothing.
  virtual std::uint64_t LockedBatch() const { return 0; }
};

}  // namespace quorvane
