// The store stage where blocks are stored in bulk: the texts of a batch
// come after its commit and in file order, a batch whose rows are refused
// goes again in halves down to the refused block, a break is tried once
// more, and a loss is told after the texts of the blocks it names. The
// engine is a scratch SQLite database behind a bulk store whose refusals,
// breaks and commits the test scripts; the clock stands still, so that a
// batch ends only where the test says.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "CourseDatabaseSchema.h"
#include "database/BulkStore.h"
#include "database/StoreStage.h"
#include "database/sqlite/SqliteEngine.h"
#include "support/ManualClock.h"

namespace quorvane {
namespace {

using testing::ManualClock;
using Lines = std::vector<std::string>;

// A server-like engine over a scratch database: every block commits on its
// own, and blocks go in bulk. A row named "BAD" is refused, in bulk and
// row by row; `breaks` stores of rows in bulk break the connection first.
class BulkEngine final : public Engine, private BulkStore {
 public:
  struct Script {
    int breaks = 0;
    int locked = 0;  // stores of rows in bulk that wait for a lock in vain
    std::deque<CommitOutcome> commits = {};  // of batches in bulk, in turn
    bool names_refused_row = false;          // a refusal in bulk says which row it refused
  };
  BulkEngine(Script script, Lines& log)
      : inner_(OpenScratchSqliteEngine(kCourseDatabaseSchema)), script_(std::move(script)), log_(log) {}

  std::size_t Select(const Statement& statement, std::span<const Parameter> selection,
                     std::vector<ColumnText>& rows) override {
    return inner_->Select(statement, selection, rows);
  }
  std::unique_ptr<RowCursor> Scan(const Statement& statement, std::span<const Parameter> selection) override {
    return inner_->Scan(statement, selection);
  }
  void Insert(const Statement& statement, std::span<const Parameter> values) override {
    Refuse(values);
    inner_->Insert(statement, values);
  }
  void Begin() override {
    in_bulk_ = false;
    inner_->Begin();
  }
  CommitOutcome Commit(bool durable) override {
    CommitOutcome outcome = inner_->Commit(durable);
    if (!in_bulk_) return outcome;
    log_.push_back("commit batch");
    if (script_.commits.empty()) return outcome;
    outcome = script_.commits.front();
    script_.commits.pop_front();
    return outcome;
  }
  void Rollback() noexcept override { inner_->Rollback(); }
  TransactionScope Scope() const override { return TransactionScope::kBlock; }
  std::size_t MaxTextLength() const override { return 1000; }
  BulkStore* Bulk() override { return this; }

 private:
  bool TakesBulk() override { return true; }
  void FindKeys(std::span<const KeyLookup> lookups, std::vector<KeyRows>& found) override {
    in_bulk_ = true;
    found.assign(lookups.size(), {});
    for (std::size_t i = 0; i < lookups.size(); ++i) {
      const course_tables::Table& table = course_tables::Of(lookups[i].table);
      const Statement select{Statement::Kind::kSelect, table.name, table.key, table.key.first(1)};
      for (std::size_t v = 0; v < lookups[i].values.size(); ++v) {
        const Parameter value[] = {std::string_view(lookups[i].values[v])};
        std::vector<ColumnText> rows;
        const std::size_t count = inner_->Select(select, value, rows);
        for (std::size_t r = 0; r < count; ++r) found[i].found_by.push_back(v);
        found[i].keys.insert(found[i].keys.end(), rows.begin(), rows.end());
      }
    }
  }
  void StoreRows(std::vector<RowGroup> groups) override {
    std::size_t rows = 0;
    for (const RowGroup& group : groups) rows += group.Rows();
    log_.push_back("store " + std::to_string(rows) + " rows");
    if (script_.breaks > 0) {
      --script_.breaks;
      inner_->Rollback();  // the open transaction goes with the connection
      throw DatabaseError("broke", 0, DatabaseError::Kind::kTransactionLost);
    }
    if (script_.locked > 0) {
      --script_.locked;
      throw DatabaseError("lock timeout", 0, DatabaseError::Kind::kBusy);
    }
    std::vector<Parameter> values;
    for (const RowGroup& group : groups) {
      const Statement insert{Statement::Kind::kInsert, course_tables::Of(group.Table()).name, group.Columns(), {}};
      for (std::size_t r = 0; r < group.Rows(); ++r) {
        group.Values(r, values);
        try {
          Insert(insert, values);
        } catch (const DatabaseError&) {
          if (script_.names_refused_row) {
            const auto columns = group.Columns();
            const auto key = std::find(columns.begin(), columns.end(), course_tables::Of(group.Table()).key[0]);
            refused_ = RefusedRow{group.Table(), std::string(std::get<std::string_view>(values[key - columns.begin()]))};
          }
          throw;
        }
      }
    }
  }
  std::optional<RefusedRow> TakeRefusedRow() override { return std::exchange(refused_, std::nullopt); }
  static void Refuse(std::span<const Parameter> values) {
    for (const Parameter& value : values) {
      if (const auto* text = std::get_if<std::string_view>(&value); text != nullptr && *text == "BAD") {
        throw DatabaseError("refused BAD", 0);
      }
    }
  }

  std::unique_ptr<Engine> inner_;
  Script script_;
  Lines& log_;
  bool in_bulk_ = false;
  std::optional<RefusedRow> refused_;
};

class BulkDatabases final : public DatabaseSessions {
 public:
  BulkDatabases(DatabaseSettings settings, BulkEngine::Script script, Lines& log)
      : DatabaseSessions(settings,
                         [&log](const std::string&, const Loss& loss) {
                           std::string text = loss.kind == CommitOutcome::Kind::kInDoubt ? "in doubt:" : "lost:";
                           for (const BlockRef& block : loss.blocks) text += " " + block.id;
                           log.push_back(text);
                         }),
        script_(std::move(script)),
        log_(log) {}

 private:
  std::unique_ptr<Engine> OpenEngine(const std::string&) override {
    return std::make_unique<BulkEngine>(script_, log_);
  }
  std::string Shown(const std::string& database) const override { return database; }
  BulkEngine::Script script_;
  Lines& log_;
};

class LoggingReport final : public BlockReport {
 public:
  explicit LoggingReport(Lines& log) : log_(log) {}
  void BlockBegun(const Block& block) override { log_.push_back("found " + block.Id()); }
  void WriterText(std::string_view text) override { log_.push_back("  " + std::string(text)); }
  void BlockEnded(const Block& block, bool result) override {
    log_.push_back("ended " + block.Id() + (result ? "" : " FALSE"));
  }

 private:
  Lines& log_;
};

// The blocks of a run: the original course FIRST, which goes on its own and
// opens the database, then course blocks of FIRST with one module each.
Lines Store(BulkEngine::Script script, const std::vector<std::pair<std::string, std::string>>& courses) {
  Lines log;
  ManualClock clock;
  DatabaseSettings settings;
  settings.clock = &clock;
  BulkDatabases databases(settings, std::move(script), log);
  LoggingReport report(log);
  StoreStage stage(databases, "db", report);
  Block first;
  first.kind = BlockKind::kOriginalCourse;
  first.original.original_course_id = "FIRST";
  stage.Take(first);
  std::size_t line = 10;
  for (const auto& [id, module] : courses) {
    Block block;
    block.marker_line = line += 10;
    block.course.course_id = id;
    block.course.parent_course_id = "FIRST";
    block.course.module_names = {module};
    stage.Take(block);
  }
  stage.EndOfRun();
  return log;
}

TEST(StoreStageTest, ABatchIsToldInFileOrderOnceItIsCommitted) {
  // The first course opens every table to full selections; after it,
  // blocks go in bulk.
  EXPECT_EQ(Store({}, {{"C0", "m"}, {"C1", "m"}, {"C2", "m"}}),
            (Lines{"found FIRST", "ended FIRST", "found C0", "ended C0", "store 4 rows", "commit batch",
                   "found C1", "ended C1", "found C2", "ended C2"}));
}

TEST(StoreStageTest, ARefusedBatchGoesAgainInHalvesDownToTheRefusedBlock) {
  const Lines log = Store({}, {{"C0", "m"}, {"C1", "m"}, {"C2", "m"}, {"C3", "BAD"}, {"C4", "m"}});
  EXPECT_EQ(log, (Lines{"found FIRST", "ended FIRST", "found C0", "ended C0",
                        "store 8 rows",                                   // C1 to C4: refused
                        "store 4 rows", "commit batch", "found C1", "ended C1", "found C2", "ended C2",
                        "store 4 rows",                                   // C3, C4: refused
                        "store 2 rows",                                   // C3: refused
                        "found C3", "  refused BAD", "ended C3 FALSE",    // C3 on its own
                        "store 2 rows", "commit batch", "found C4", "ended C4"}));
}

// Where the database names the row it refused, the blocks before its block
// go together, the block on its own, and the rest in pieces.
TEST(StoreStageTest, ARefusalThatNamesItsRowGoesOnAtTheRefusedBlock) {
  const Lines log = Store({.names_refused_row = true}, {{"C0", "m"}, {"C1", "m"}, {"C2", "BAD"}, {"C3", "m"},
                                                         {"C4", "m"}, {"C5", "BAD"}, {"C6", "m"}});
  EXPECT_EQ(log, (Lines{"found FIRST", "ended FIRST", "found C0", "ended C0",
                        "store 12 rows",                                  // C1 to C6: refused at C2
                        "store 2 rows", "commit batch", "found C1", "ended C1",
                        "found C2", "  refused BAD", "ended C2 FALSE",    // C2 on its own
                        "store 8 rows",                                   // C3 to C6: refused at C5
                        "store 4 rows", "commit batch", "found C3", "ended C3", "found C4", "ended C4",
                        "found C5", "  refused BAD", "ended C5 FALSE",    // C5 on its own
                        "store 2 rows", "commit batch", "found C6", "ended C6"}));
}

TEST(StoreStageTest, ABreakIsTriedOnceMoreOnTheNewConnectionThenBlockByBlock) {
  EXPECT_EQ(Store({.breaks = 1}, {{"C0", "m"}, {"C1", "m"}, {"C2", "m"}}),
            (Lines{"found FIRST", "ended FIRST", "found C0", "ended C0", "store 4 rows", "store 4 rows",
                   "commit batch", "found C1", "ended C1", "found C2", "ended C2"}));
  const Lines twice = Store({.breaks = 2}, {{"C0", "m"}, {"C1", "m"}, {"C2", "m"}});
  EXPECT_EQ(twice, (Lines{"found FIRST", "ended FIRST", "found C0", "ended C0", "store 4 rows", "store 4 rows",
                          "found C1", "ended C1", "found C2", "ended C2"}));
}

// Halves would each wait for the lock in vain again: a whole batch of
// blocks that wait once each.
TEST(StoreStageTest, ABatchStoppedByALockGoesBlockByBlock) {
  EXPECT_EQ(Store({.locked = 1}, {{"C0", "m"}, {"C1", "m"}, {"C2", "m"}, {"C3", "m"}, {"C4", "m"}}),
            (Lines{"found FIRST", "ended FIRST", "found C0", "ended C0", "store 8 rows", "found C1", "ended C1",
                   "found C2", "ended C2", "found C3", "ended C3", "found C4", "ended C4"}));
}

// With the commits before it that were not yet durable (the clock stands
// still: no durable commit is due).
TEST(StoreStageTest, ABatchWhoseCommitIsInDoubtIsNamedAfterItsTexts) {
  const CommitOutcome in_doubt{CommitOutcome::Kind::kInDoubt, "broke"};
  EXPECT_EQ(Store({.commits = {in_doubt}}, {{"C0", "m"}, {"C1", "m"}, {"C2", "m"}}),
            (Lines{"found FIRST", "ended FIRST", "found C0", "ended C0", "store 4 rows", "commit batch",
                   "found C1", "ended C1", "found C2", "ended C2", "in doubt: FIRST C0 C1 C2"}));
}

}  // namespace
}  // namespace quorvane
