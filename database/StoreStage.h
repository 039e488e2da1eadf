#pragma once

#include <optional>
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
//
// Where the database stores blocks in bulk (Session::StoresInBulk), blocks
// wait in a batch: its keys are looked up together, its blocks decided one
// after another by their writers against that view, and its rows stored
// together; only then does the report hear of them. A batch whose rows the
// database refuses goes again in pieces: where the database names the row
// it refused, the blocks before that row's block, then that block on its
// own, so that its error lands on it, then the rest in pieces about twice
// as long as the stretch without a refusal; where it does not, in halves
// down to the refused block. A batch whose keys cannot be looked up goes
// block by block. This is the one place that knows outcomes may come late.
class StoreStage final : public BlockSink {
 public:
  StoreStage(DatabaseSessions& databases, std::string database, BlockReport& report);

  void Take(Block& block) override;
  // Stores what waits and commits what is open: the program is about to
  // wait.
  void CommitNow();
  // Stores what waits and commits everything durably (in a dry run rolls
  // it back).
  void EndOfRun();

 private:
  // The writers' texts: to the report, or held for the block being decided
  // in a batch.
  class WriterTexts final : public DiagnosticChannel {
   public:
    explicit WriterTexts(BlockReport& report) : report_(report) {}
    void Write(std::string_view text) override {
      if (holding_ != nullptr) {
        holding_->emplace_back(text);
      } else {
        report_.WriterText(text);
      }
    }
    void Hold(std::vector<std::string>* texts) { holding_ = texts; }

   private:
    BlockReport& report_;
    std::vector<std::string>* holding_ = nullptr;
  };

  // A block of the batch, with what deciding it gave.
  struct Queued {
    Block block;
    std::vector<std::string> texts;
    bool result = false;
    bool rows_added = false;
  };

  // Stores `block` on its own, its texts going straight to the report.
  void StoreAlone(const Block& block);
  void Queue(Block& block, Session& session);
  void StoreBatch();
  // How storing a piece of the batch in bulk ended.
  enum class Piece {
    kHandedOut,    // committed (or in doubt), and its blocks told
    kRefused,      // the database refused a row: nothing of it is stored
    kBroke,        // the connection broke: nothing of it is stored
    kKeysUnknown,  // its keys could not be looked up
  };
  // Stores batch entries [first, first + count), in pieces where the
  // database refuses some.
  void StoreInBulk(Session& session, std::size_t first, std::size_t count);
  Piece StorePiece(Session& session, std::size_t first, std::size_t count);
  // The entry of [first, first + count) whose row the database named in
  // its refusal, where it named one that a block of them added.
  std::optional<std::size_t> RefusedEntry(const Session& session, std::size_t first, std::size_t count) const;
  EndedBlock Ended(const Block& block, bool result) const {
    return {block.IsOriginalCourse(), block.marker_line, block.Id(), !result};
  }

  DatabaseSessions& databases_;
  std::string database_;
  BlockReport& report_;
  WriterTexts writer_texts_;
  CourseDatabaseWriters writers_;
  // The batch: the first `queued_` entries; the others keep their memory.
  std::vector<Queued> batch_;
  std::size_t queued_ = 0;
  std::size_t queued_bytes_ = 0;
};

}  // namespace quorvane
