#pragma once

#include <string>
#include <vector>

#include "definition/Block.h"
#include "definition/LineReader.h"
#include "definition/ReaderReport.h"

namespace quorvane {

// Reads a definition file and hands each block, with its values, to a
// sink. All reading rules live here, so the program and the checker can
// never disagree about what a file means.
class DefinitionReader {
 public:
  explicit DefinitionReader(ReaderReport& report) : report_(report) {}

  // Walks the file to its end: every block, finished or abandoned, goes to
  // `blocks` as its reader leaves it; everything else outside blocks is
  // skipped.
  void ProcessFile(LineReader& file, BlockSink& blocks);

  // Block readers, called with the file positioned after their marker line:
  // read the block's lines into `block` up to "#END", or to the line that
  // abandons it.
  void ProcessOriginalCourseDefinition(LineReader& file, Block& block);
  void ProcessCourseDefinition(LineReader& file, Block& block);

 private:
  ReaderReport& report_;
  // The block being read; its texts keep their memory for the next block,
  // and so do the module names before it.
  Block block_;
  std::vector<std::string> spare_module_names_;
};

}  // namespace quorvane
