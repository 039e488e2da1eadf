#pragma once

#include <string>
#include <vector>

#include "definition/LineReader.h"
#include "definition/ReaderReport.h"
#include "definition/RecordWriters.h"

namespace quorvane {

// Reads a definition file and hands each finished block to the record
// writers. All reading rules live here, so the program and the checker can
// never disagree about what a file means.
class DefinitionReader {
 public:
  DefinitionReader(RecordWriters& writers, ReaderReport& report) : writers_(writers), report_(report) {}

  // Walks the file to its end; blocks go to their readers, everything else
  // outside blocks is skipped.
  void ProcessFile(LineReader& file, const std::string& database);

  // Block readers, called with the file positioned after their marker line.
  // `done` hears true when the block was finished and its writers all
  // returned true: at once, or later when the writers store blocks together.
  void ProcessOriginalCourseDefinition(const std::string& database, LineReader& file, RecordWriters::BlockDone done);
  void ProcessCourseDefinition(const std::string& database, LineReader& file, RecordWriters::BlockDone done);

 private:
  RecordWriters& writers_;
  ReaderReport& report_;
  // The block being read; its texts keep their memory for the next block,
  // and so do the module names before it.
  OriginalCourseValues original_values_;
  CourseBlockValues course_values_;
  std::vector<std::string> spare_module_names_;
};

}  // namespace quorvane
