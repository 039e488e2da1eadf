#include "database/StoreStage.h"

namespace quorvane {

StoreStage::StoreStage(DatabaseSessions& databases, std::string database, BlockReport& report)
    : databases_(databases),
      database_(std::move(database)),
      report_(report),
      writer_texts_(report),
      writers_(databases_, writer_texts_) {}

void StoreStage::Take(Block& block) {
  report_.BlockBegun(block);
  const bool result = block.Finished() && writers_.StoreBlock(database_, block);
  report_.BlockEnded(block, result);
  databases_.EndOfBlock({block.IsOriginalCourse(), block.marker_line, block.Id(), !result});
}

void StoreStage::CommitNow() { databases_.CommitNow(); }

void StoreStage::EndOfRun() { databases_.EndOfRun(); }

}  // namespace quorvane
