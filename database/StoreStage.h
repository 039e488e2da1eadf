#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/DiagnosticChannel.h"
#include "database/CourseDatabaseWriters.h"
#include "database/DatabaseSessions.h"
#include "definition/Block.h"

namespace quorvane {

// Where each block's texts go, in file order: the report stage. A block's
// texts come between its begin and its end, which says how it came out.
class BlockReport {
 public:
  virtual ~BlockReport() = default;
  virtual void BlockBegun(const Block& block) = 0;
  // A text of the block's record writers.
  virtual void WriterText(std::string_view text) = 0;
  // `result`: false when the block was abandoned or one of its writers
  // failed.
  virtual void BlockEnded(const Block& block, bool result) = 0;
};

// The stage that stores the blocks the reader hands it, through the record
// writers, in the course database `database`, and tells the report of each
// block in file order. It tells the database where each block ends after
// the report has heard of it, so that a commit follows the texts of the
// rows it stores.
class StoreStage final : public BlockSink {
 public:
  StoreStage(DatabaseSessions& databases, std::string database, BlockReport& report);

  void Take(Block& block) override;
  // Commits what is open: the program is about to wait.
  void CommitNow();
  // Commits everything durably (in a dry run rolls it back).
  void EndOfRun();

 private:
  // The channel of the writers: their texts go to the report.
  class WriterTexts final : public DiagnosticChannel {
   public:
    explicit WriterTexts(BlockReport& report) : report_(report) {}
    void Write(std::string_view text) override { report_.WriterText(text); }

   private:
    BlockReport& report_;
  };

  DatabaseSessions& databases_;
  std::string database_;
  BlockReport& report_;
  WriterTexts writer_texts_;
  CourseDatabaseWriters writers_;
};

}  // namespace quorvane
