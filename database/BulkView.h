#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/Engine.h"
#include "database/BulkStore.h"
#include "database/Statement.h"

namespace quorvane {

// The keys that storing some blocks looks up (CourseDatabaseWriters::
// AskKeys): asked of the database for a whole batch at once.
class KeyQuestions {
 public:
  virtual ~KeyQuestions() = default;
  // `value` of the first key column of `table` will be looked up.
  virtual void Ask(CourseTable table, std::string_view value) = 0;
};

// What the writers of a batch see of the course database while the batch is
// decided: the rows of the keys it asked for, as the database held them
// when the batch began, with the rows that earlier blocks of the batch
// added; and those rows, held until the batch stores them. It answers only
// what it holds whole: a select of a table's key columns by the first of
// them, for a value asked or learnt. Every other select is the database's.
class BulkView final : public KeyQuestions {
 public:
  void Ask(CourseTable table, std::string_view value) override;
  // The lookups of the values asked since the last Clear, which the
  // database answers with FindKeys, then Answer.
  std::vector<KeyLookup> Lookups() const;
  void Answer(std::span<const KeyLookup> lookups, std::span<const KeyRows> found);

  // A select of the writers, answered into `rows` as the engine would
  // (Engine::Select); nullopt when the view does not hold its answer.
  std::optional<std::size_t> Select(const Statement& statement, std::span<const Parameter> selection,
                                    std::vector<ColumnText>& rows) const;
  // The database's answer to a select that the view did not hold, given
  // once the view's rows were stored: kept, where it tells every key of the
  // rows it found, for the selects after it.
  void Learn(const Statement& statement, std::span<const Parameter> selection, std::span<const ColumnText> rows,
             std::size_t count);
  // A row the writers add: held, and seen by the selects after it.
  void Insert(const Statement& statement, std::span<const Parameter> values);

  // The rows added since the last call, table by table in the tables'
  // order, to be stored.
  std::vector<RowGroup> TakeRows();
  std::size_t HeldBytes() const { return held_bytes_; }
  bool HoldsRows() const { return !groups_.empty(); }
  void Clear();

 private:
  // The rows of one value of a table's first key column: each row's key
  // columns, row after row.
  using KeyRowsOf = std::vector<ColumnText>;
  struct TableKeys {
    std::vector<std::string> asked;  // in the order asked, each once
    std::unordered_map<std::string, KeyRowsOf> rows;  // by value, as stored
  };
  TableKeys& Of(CourseTable table) { return tables_[static_cast<std::size_t>(table)]; }
  const TableKeys& Of(CourseTable table) const { return tables_[static_cast<std::size_t>(table)]; }

  TableKeys tables_[3];
  std::vector<RowGroup> groups_;
  std::unordered_map<std::uint64_t, std::size_t> group_of_;  // statement key -> index in groups_
  std::size_t held_bytes_ = 0;
};

}  // namespace quorvane
