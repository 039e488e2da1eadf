#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "database/BlockStore.h"
#include "database/Engine.h"

namespace quorvane::testing {

// An engine whose commits and statements end as a test scripts them, and
// that logs what it was asked to do: Session's bookkeeping seen without a
// database, a server or a clock.
class ScriptedEngine final : public Engine {
 public:
  struct Script {
    bool locks_database = true;           // SQLite's way: one batch holds the whole database
    bool transaction_per_block = false;   // a server's way: every block commits
    // The outcomes of the commits in turn; committed when the list is out.
    std::deque<CommitOutcome> commits = {};
    // The errors of the inserts in turn; nullopt: that insert succeeds.
    std::deque<std::optional<DatabaseError>> inserts = {};
    bool transaction_full = false;        // full at every block end (TransactionFull)
    // Stores whole blocks together (Engine::Blocks): each flush answers the
    // queued blocks as stored with rows added, as the next of `flushes`
    // says (committed when the list is out).
    bool stores_blocks = false;
    struct Flush {
      CommitOutcome commit;
      // The last queued block's answer instead: the error it met.
      std::optional<DatabaseError> error = std::nullopt;
    };
    std::deque<Flush> flushes = {};
  };

  ScriptedEngine(Script script, std::vector<std::string>& log)
      : script_(std::move(script)), log_(log), store_(script_.flushes, log) {}

  std::size_t Select(const Statement&, std::span<const Parameter>, std::vector<ColumnText>&) override { return 0; }
  std::unique_ptr<RowCursor> Scan(const Statement&, std::span<const Parameter>) override { return nullptr; }
  void Insert(const Statement&, std::span<const Parameter>) override {
    log_.push_back("insert");
    if (script_.inserts.empty()) return;
    const std::optional<DatabaseError> error = script_.inserts.front();
    script_.inserts.pop_front();
    if (error) throw *error;
  }
  void Begin() override { log_.push_back("begin"); }
  CommitOutcome Commit(bool durable) override {
    log_.push_back(durable ? "commit durable" : "commit");
    if (script_.commits.empty()) return {};
    CommitOutcome outcome = script_.commits.front();
    script_.commits.pop_front();
    return outcome;
  }
  void Rollback() noexcept override { log_.push_back("rollback"); }
  bool LocksDatabase() const override { return script_.locks_database; }
  bool TransactionPerBlock() const override { return script_.transaction_per_block; }
  bool TransactionFull() const override { return script_.transaction_full; }
  void SetTransactionFull(bool full) { script_.transaction_full = full; }
  void CommittedForMemory() override { log_.push_back("for memory"); }
  BlockStore* Blocks() override { return script_.stores_blocks ? &store_ : nullptr; }
  std::size_t MaxTextLength() const override { return 1000; }

 private:
  class ScriptedBlockStore final : public BlockStore {
   public:
    ScriptedBlockStore(std::deque<Script::Flush>& flushes, std::vector<std::string>& log)
        : flushes_(flushes), log_(log) {}
    bool QueueOriginalCourse(const OriginalCourseValues& row) override { return Queue(row.original_course_id); }
    bool QueueCourseBlock(const CourseBlockValues& block) override { return Queue(block.course_id); }
    std::size_t QueuedBytes() const override { return 0; }
    FlushOutcome Flush(bool durable) override {
      log_.push_back(durable ? "flush durable" : "flush");
      Script::Flush flush;
      if (!flushes_.empty()) {
        flush = flushes_.front();
        flushes_.pop_front();
      }
      FlushOutcome outcome{std::vector<QueuedAnswer>(queued_), flush.commit};
      for (QueuedAnswer& answer : outcome.answers) {
        answer.stored = true;
        answer.original_added = true;
      }
      if (flush.error && !outcome.answers.empty()) {
        outcome.answers.back() = {};
        outcome.answers.back().error = flush.error;
      }
      queued_ = 0;
      return outcome;
    }

   private:
    bool Queue(std::string_view id) {
      log_.push_back("queue " + std::string(id));
      ++queued_;
      return true;
    }
    std::deque<Script::Flush>& flushes_;
    std::vector<std::string>& log_;
    std::size_t queued_ = 0;
  };

  Script script_;
  std::vector<std::string>& log_;
  ScriptedBlockStore store_;
};

}  // namespace quorvane::testing
