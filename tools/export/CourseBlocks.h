#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "database/CourseTables.h"
#include "database/Engine.h"
#include "definition/KeyTable.h"

namespace quorvane::exporter {

// Hears of every row and value that the definition file cannot carry as it
// is, and what became of it.
class ProblemSink {
 public:
  virtual ~ProblemSink() = default;
  // `table` bracketed; `key` the row's key as shown (CourseID "C1");
  // `what` what is wrong and what was written instead, or that the row is
  // left out.
  virtual void Problem(std::string_view table, const std::string& key, const std::string& what) = 0;
};

// The columns of `table` in the order of the block's `keys` that give them:
// the first `count` keys each give one.
template <std::size_t count, std::size_t key_count>
consteval std::array<std::string_view, count> ColumnsInKeyOrder(CourseTable table,
                                                                const std::array<KeyRule, key_count>& keys) {
  std::array<std::string_view, count> columns{};
  for (std::size_t k = 0; k < count; ++k) {
    for (const course_tables::Column& column : course_tables::Of(table).columns) {
      if (column.definition_key == keys[k].key) columns[k] = column.name;
    }
    if (columns[k].empty()) throw "a key gives no column of the table";
  }
  return columns;
}

// The columns that the export reads, in the order of the blocks' keys.
inline constexpr auto kOriginalCourseColumns =
    ColumnsInKeyOrder<kOriginalCourseKeys.size()>(CourseTable::kOriginalCourse, kOriginalCourseKeys);
// All keys of a course block but its last, ModuleName, give a [Course] column.
inline constexpr auto kCourseColumns = ColumnsInKeyOrder<kCourseKeys.size() - 1>(CourseTable::kCourse, kCourseKeys);
inline constexpr std::string_view kModuleColumns[] = {"[ModuleNumber]", "[Name]"};

// Appends what ends the file of an export that stopped, `why`, after it
// had written blocks: a comment that says so, and a block marker without
// its "#END". Every block before it is whole, so that only this one tells
// a load (which reports the block as failed) and quorvane-check (an error:
// the file ends inside a block) that the file is cut.
void AppendCutMark(std::string& out, std::string_view why);

// Writes rows as the blocks of a definition file that a load reads back as
// those rows: the nearest such form of a row that the format cannot carry
// as it is, or nothing where there is none. Either way the sink hears of it.
class CourseBlocks {
 public:
  CourseBlocks(std::string& out, ProblemSink& problems) : out_(out), problems_(problems) {}

  void Comment(std::string_view text);

  // An [OriginalCourse] row, its columns as kOriginalCourseColumns. False
  // when it is left out.
  bool OriginalCourse(std::span<const ColumnText> row);

  // A [Course] row, its columns as kCourseColumns, begins its block; the
  // course's modules follow, then EndCourse. `original_missing`: no
  // original course has its [OriginalCourseID]. False when the course is
  // left out, and its modules with it.
  bool BeginCourse(std::span<const ColumnText> row, bool original_missing);
  // A [ModuleNames] row of that course, its columns as kModuleColumns, in
  // the order of their numbers.
  void Module(std::span<const ColumnText> row);
  void EndCourse();

  // A [ModuleNames] row whose course is not in [Course].
  void ModuleWithoutCourse(const ColumnText& course_id, const ColumnText& number);
  // A [Course] row whose key another row has too.
  void CourseKeyTwice(const std::string& course_id);

 private:
  void Report(std::string_view table, const std::string& key, std::string_view column, std::string_view what,
              std::string_view outcome);
  // Writes a text key line, or its nearest form; false when it is left out.
  bool TextLine(std::string_view table, const std::string& key, std::string_view column, std::size_t key_index,
                const ColumnText& value, bool course);
  // Writes a count line for a blank states text.
  void StatesLine(const std::string& key, std::string_view column, std::size_t key_index, const ColumnText& value);
  // Whether `id` can stand on its key line; reports the row left out if not.
  bool IdFits(std::string_view table, const std::string& key, std::string_view column, const KeyRule& rule,
              const ColumnText& id, std::string_view outcome);

  std::string& out_;
  ProblemSink& problems_;
  std::string last_original_;  // the key of the last original course, for a second row of it
  bool have_last_original_ = false;
  // The course of the block being written.
  std::string course_key_;
  bool course_written_ = false;
  std::int64_t next_module_ = 1;
};

}  // namespace quorvane::exporter
