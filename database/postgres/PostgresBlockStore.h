#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "database/DatabaseError.h"
#include "database/Engine.h"
#include "definition/BlockValues.h"

namespace quorvane {

// What storing a course block found, each as the writer that looks for it
// would, and whether it added any row.
struct CourseBlockOutcome {
  bool parent_found = false;  // the original course was there: the course row is there now
  bool course_found = false;  // after the course row: the course was there, so its modules are now
  bool rows_added = false;
};

// What became of a queued block: what the writers would have found for it,
// or the error that they would have met.
struct QueuedAnswer {
  std::optional<DatabaseError> error;
  bool stored = false;          // without an error, false: the writers go row by row
  bool original_added = false;  // an original course: whether its row was added
  CourseBlockOutcome course;    // a course block
};

// Answers for the first queued blocks, in queue order. kInDoubt: the
// connection broke while the commit of their rows was on its way; the
// answers say what they did if it took effect.
struct FlushOutcome {
  std::vector<QueuedAnswer> answers;
  CommitOutcome commit;
};

// Whole blocks stored together. A block stored on its own is a queue of
// one.
class BlockStore {
 public:
  virtual ~BlockStore() = default;

  // Queues a block as the reader read it (an original course's blank state
  // columns hold one "0" per state), only when no transaction is open; the
  // store copies what it needs. False: not queued, and the writers store it
  // row by row.
  virtual bool QueueOriginalCourse(const OriginalCourseValues& block) = 0;
  virtual bool QueueCourseBlock(const CourseBlockValues& block) = 0;
  // Bytes of values queued since the last flush.
  virtual std::size_t QueuedBytes() const = 0;
  // Stores the queued blocks with the rows and answers that the writers
  // would have given them one after another, committed as
  // Engine::Commit(durable) would. Never throws: an error is the answer of
  // the blocks it costs. The answers are for the queue's first blocks: when
  // a block cannot be stored this way (or meets an error), its answer is
  // the last, and the blocks after it stay queued until the caller has
  // dealt with it and flushes again.
  virtual FlushOutcome Flush(bool durable) = 0;
};

}  // namespace quorvane
