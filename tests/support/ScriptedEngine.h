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
// database, a server or a clock. Where the script says so, it stores whole
// blocks together too, each of them adding rows.
class ScriptedEngine final : public Engine, private BlockStore {
 public:
  struct Script {
    bool locks_database = true;           // SQLite's way: one batch holds the whole database
    bool transaction_per_block = false;   // a server's way: every block commits
    // The outcomes of the commits in turn; committed when the list is out.
    std::deque<CommitOutcome> commits = {};
    // The errors of the inserts in turn; nullopt: that insert succeeds.
    std::deque<std::optional<DatabaseError>> inserts = {};
    // Whether it offers a BlockStore, and the outcomes of its flushes in
    // turn; committed when the list is out.
    bool stores_blocks = false;
    std::deque<CommitOutcome> flushes = {};
  };

  ScriptedEngine(Script script, std::vector<std::string>& log) : script_(std::move(script)), log_(log) {}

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
  std::size_t MaxTextLength() const override { return 1000; }
  BlockStore* Blocks() override { return script_.stores_blocks ? this : nullptr; }

 private:
  bool QueueOriginalCourse(const OriginalCourseValues&) override { return Queue(); }
  bool QueueCourseBlock(const CourseBlockValues&) override { return Queue(); }
  std::size_t QueuedBytes() const override { return 0; }
  FlushOutcome Flush(bool durable) override {
    log_.push_back(durable ? "flush durable" : "flush");
    FlushOutcome outcome;
    outcome.answers.resize(queued_);
    for (QueuedAnswer& answer : outcome.answers) {
      answer.stored = true;
      answer.course = {true, true, true};
    }
    queued_ = 0;
    if (!script_.flushes.empty()) {
      outcome.commit = script_.flushes.front();
      script_.flushes.pop_front();
    }
    return outcome;
  }
  bool Queue() {
    log_.push_back("queue");
    ++queued_;
    return true;
  }

  std::size_t queued_ = 0;
  Script script_;
  std::vector<std::string>& log_;
};

}  // namespace quorvane::testing
