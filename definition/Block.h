#pragma once

#include <cstddef>
#include <string>

#include "definition/BlockValues.h"

namespace quorvane {

enum class BlockKind { kOriginalCourse, kCourse };

// How the reader left a block: read to its "#END", or abandoned at a line
// that it could not take or at the end of the file.
enum class BlockEnding { kFinished, kAbandoned };

// One block of a definition file as the reader found it: the value that
// flows from the reader to whatever stores it. Only the values of its kind
// are filled in.
struct Block {
  BlockKind kind = BlockKind::kCourse;
  std::size_t marker_line = 0;  // line of "#NewOriginalCourse" or "#NewCourse"
  BlockEnding ending = BlockEnding::kFinished;
  OriginalCourseValues original;
  CourseBlockValues course;

  bool IsOriginalCourse() const { return kind == BlockKind::kOriginalCourse; }
  bool Finished() const { return ending == BlockEnding::kFinished; }
  // The ID that the block's key lines gave (empty when none did): what
  // names the block in a text.
  const std::string& Id() const { return IsOriginalCourse() ? original.original_course_id : course.course_id; }
};

// Where the reader hands each block, finished or abandoned, in file order.
class BlockSink {
 public:
  virtual ~BlockSink() = default;
  // `block` is the reader's: the sink copies what it keeps, and may leave
  // the block's values changed (the reader clears them for the next one).
  virtual void Take(Block& block) = 0;
};

}  // namespace quorvane
