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
  // A short text in place of one said in full before: the database fails
  // every block in the same way (DatabaseError::FailsEveryBlock).
  virtual void RepeatedText(std::string_view text) { WriterText(text); }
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
// block by block, and so does one that another session's lock stopped.
// This is the one place that knows outcomes may come late.
//
// A database that fails every block (it cannot be opened, lacks a table,
// refuses to write, another program keeps it locked) is explained once, in a text that names it and says
// what to do; each later block that meets the same failure gets a short
// text that names the database. A wait for another session's lock that
// ran out names the table and the wait.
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
  struct HeldText {
    std::string text;
    bool repeated = false;  // BlockReport::RepeatedText
  };
  class WriterTexts final : public DiagnosticChannel {
   public:
    explicit WriterTexts(BlockReport& report) : report_(report) {}
    void Write(std::string_view text) override { Take(text, false); }
    void WriteRepeated(std::string_view text) { Take(text, true); }
    void Hold(std::vector<HeldText>* texts) { holding_ = texts; }

   private:
    void Take(std::string_view text, bool repeated) {
      if (holding_ != nullptr) {
        holding_->push_back({std::string(text), repeated});
      } else if (repeated) {
        report_.RepeatedText(text);
      } else {
        report_.WriterText(text);
      }
    }
    BlockReport& report_;
    std::vector<HeldText>* holding_ = nullptr;
  };

  // The texts of the writers' database errors.
  class ErrorTexts final : public DatabaseErrorReport {
   public:
    ErrorTexts(DatabaseSessions& databases, WriterTexts& texts) : databases_(databases), texts_(texts) {}
    void Failed(const std::string& database, const DatabaseError& error) override;

   private:
    DatabaseSessions& databases_;
    WriterTexts& texts_;
    // The failure of every block said last, in full.
    std::optional<DatabaseError> explained_;
  };

  // A block of the batch, with what deciding it gave.
  struct Queued {
    Block block;
    std::vector<HeldText> texts;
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
    kLocked,       // another session's lock stopped it: nothing of it is stored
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
  ErrorTexts error_texts_;
  CourseDatabaseWriters writers_;
  // The batch: the first `queued_` entries; the others keep their memory.
  std::vector<Queued> batch_;
  std::size_t queued_ = 0;
  std::size_t queued_bytes_ = 0;
};

}  // namespace quorvane
