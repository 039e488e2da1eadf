#pragma once

#include "database/postgres/LibPq.h"

#include <cstdint>
#include <deque>
#include <string>
#include <variant>
#include <vector>

#include "database/postgres/PostgresBlockStore.h"
#include "definition/FunctionRef.h"

namespace quorvane {

// Blocks queued on a PostgreSQL connection, stored by one statement that
// decides every block's outcome set-wise, as the record writers would one
// block after another: a row is added when no
// row has its key, stored before or added by an earlier block; a course
// when its original course is stored or came in an earlier block; modules
// by number, where their course is there after its block. The values travel
// as a few binary arrays, one per column, in one round trip.
//
// The statement writes every column and an empty text as NULL, so it is
// used only where no written column has a default (TakesEmptyTextsAsNull).
class PostgresBatch {
 public:
  // Queues a block; false when the statement does not take it (a key or
  // parent ID that is empty, an empty module name, more modules than
  // numbers, a text too long): the writers store the block row by row, and
  // say what is wrong with it.
  bool AddOriginalCourse(const OriginalCourseValues& block);
  bool AddCourseBlock(const CourseBlockValues& block);

  std::size_t Size() const { return blocks_.size(); }
  std::size_t Bytes() const { return bytes_; }
  void Clear();
  // Takes the first `count` blocks off the queue. The values of the rest
  // are encoded again only when they are sent or a block joins them: after
  // a break, the queue is handed out one block per flush, and failing a
  // block must not cost encoding all the blocks after it.
  void DropFirst(std::size_t count);

  // The statement and its values for the queued blocks. Its result has one
  // row per block: position in the queue, then (original course) whether
  // its row was added, or (course) whether the parent was found, whether
  // the course is there, and the rows added.
  static const std::string& Sql();
  std::vector<std::string> Parameters() const;
  // The answers from the statement's result, in queue order; false when
  // the result does not answer every block.
  bool Answers(const PGresult* result, std::vector<QueuedAnswer>& answers) const;

  // Queued block `index` alone, as a batch of its own.
  PostgresBatch One(std::size_t index) const;
  // Hands queued block `index` to the call for its kind.
  void Visit(std::size_t index, FunctionRef<void(const OriginalCourseValues&)> original,
             FunctionRef<void(const CourseBlockValues&)> course) const;

  // A query whose one value is true when the course tables give no written
  // column a default, so that NULL is what an unwritten column holds.
  static const char* const kTakesEmptyTextsAsNull;

 private:
  // One array parameter: its elements in binary form, each its length and
  // bytes.
  struct Column {
    std::string elements;
    std::uint32_t count = 0;
  };
  enum ColumnIndex : std::size_t {
    kOriginalSeq, kOriginalId, kOriginalName, kOriginalTopics, kOriginalActions,
    kCourseSeq, kCourseId, kCourseParent, kCourseName, kCourseAssistant, kCourseAudioMode,
    kCourseFeedbackLevel, kCoursePrePostStatus, kCourseQuizStatus, kCourseToolbarDisplay, kCourseModules,
    kModuleSeq, kModuleNumber, kModuleName, kColumnCount
  };

  struct Queued {
    std::variant<OriginalCourseValues, CourseBlockValues> values;
    std::size_t bytes = 0;  // its share of bytes_
  };

  static bool IsIntColumn(ColumnIndex column);
  void Add(const Queued& block);
  // The columns again, of the queued blocks only (after DropFirst).
  void Encode();
  // False for a text longer than the server takes; adds nothing then.
  bool AddTexts(std::initializer_list<std::pair<ColumnIndex, std::string_view>> texts);
  void AddInt(ColumnIndex column, std::int32_t value);

  std::deque<Queued> blocks_;
  Column columns_[kColumnCount];
  // The columns still hold blocks that DropFirst took off.
  bool stale_ = false;
  std::size_t bytes_ = 0;
};

}  // namespace quorvane
