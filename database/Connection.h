#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvane {

// A value handed to the engine as a bound parameter; it never becomes part
// of a statement's text.
using Parameter = std::variant<std::string_view, std::int64_t>;

// One equality condition of a selection. Column names are the record sets'
// bracketed names, such as "[CourseID]".
struct Condition {
  std::string_view column;
  Parameter value;
};

// One column of a row as text; nullopt for NULL.
using ColumnText = std::optional<std::string>;

// One open course database. Its statements run inside batches that it
// commits at block boundaries, so a crash never leaves a block half stored.
class Connection {
 public:
  virtual ~Connection() = default;

  // Reads `columns` of every row of `table` that meets every condition into
  // `values`, row after row (columns.size() values per row), and returns
  // the number of rows. Throws DatabaseError.
  virtual std::size_t SelectRows(std::string_view table, std::span<const Condition> selection,
                                 std::span<const std::string_view> columns, std::vector<ColumnText>& values) = 0;

  // Adds a row holding `values` in `columns`; every other column gets what
  // the table gives a new row. Returns false, storing nothing, when a row
  // with the same unique key is there already. Throws DatabaseError.
  virtual bool InsertRow(std::string_view table, std::span<const std::string_view> columns,
                         std::span<const Parameter> values) = 0;

  // Longest text value the database accepts.
  virtual std::size_t MaxTextLength() const = 0;

  // A block has ended: commits the work since the last commit once the
  // batch has held the database long enough. Returns true when no work is
  // left uncommitted. Never throws; a failed commit goes to the loss handler.
  virtual bool EndOfBlock() = 0;
  // The run has ended: commits everything, or in a dry run rolls it back.
  virtual void EndOfRun() = 0;

  // While the connection's current batch holds the database's write lock,
  // a number that no other batch of this connection has had; 0 otherwise.
  // No other program can change the database while the same number lasts,
  // so a row seen during it is still there. The default promises nothing.
  virtual std::uint64_t LockedBatch() const { return 0; }
};

}  // namespace quorvane
