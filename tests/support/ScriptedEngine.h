#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "database/Engine.h"

namespace quorvane::testing {

// An engine whose commits and statements end as a test scripts them, and
// that logs what it was asked to do: Session's bookkeeping seen without a
// database, a server or a clock.
class ScriptedEngine final : public Engine, private FullTransactions {
 public:
  struct Script {
    bool locks_database = true;           // SQLite's way: one batch holds the whole database
    bool transaction_per_block = false;   // a server's way: every block commits
    // The outcomes of the commits in turn; committed when the list is out.
    std::deque<CommitOutcome> commits = {};
    // The errors of the inserts in turn; nullopt: that insert succeeds.
    std::deque<std::optional<DatabaseError>> inserts = {};
    bool transaction_full = false;        // full at every block end (TransactionFull)
  };

  ScriptedEngine(Script script, std::vector<std::string>& log)
      : script_(std::move(script)), log_(log) {}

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
  TransactionScope Scope() const override {
    if (script_.transaction_per_block) return TransactionScope::kBlock;
    return script_.locks_database ? TransactionScope::kBatchLockingDatabase : TransactionScope::kBatch;
  }
  FullTransactions* Full() override { return this; }
  bool TransactionFull() const override { return script_.transaction_full; }
  void SetTransactionFull(bool full) { script_.transaction_full = full; }
  void CommittedForMemory() override { log_.push_back("for memory"); }
  std::size_t MaxTextLength() const override { return 1000; }

 private:
  Script script_;
  std::vector<std::string>& log_;
};

}  // namespace quorvane::testing
