/*
 * Remembers rows in a scratch SQLite table keyed by course table, ID and module number. The
 * constructor opens the engine and begins one transaction, in which every Find and Add then runs;
 * the destructor rolls it back, so no mark is ever committed. The two statements are built once
 * and reused, with only their parameters changing from call to call.
 */
#include "tools/check/RowMarks.h"

#include <array>
#include <charconv>
#include <string_view>

#include "database/sqlite/SqliteEngine.h"

namespace quorvane::check {
namespace {

constexpr std::string_view kSchema =
    "CREATE TABLE [RowMark] ([Kind] INTEGER NOT NULL, [ID] TEXT NOT NULL, [Module] INTEGER NOT NULL,"
    " [File] INTEGER NOT NULL, [Line] INTEGER NOT NULL, [Added] INTEGER NOT NULL,"
    " PRIMARY KEY ([Kind], [ID], [Module])) WITHOUT ROWID;";
constexpr std::array<std::string_view, 3> kKey{"[Kind]", "[ID]", "[Module]"};
constexpr std::array<std::string_view, 3> kMark{"[File]", "[Line]", "[Added]"};
constexpr std::array<std::string_view, 6> kAll{"[Kind]", "[ID]", "[Module]", "[File]", "[Line]", "[Added]"};

// Known by its key from the start, so that running it looks at no name.
Statement Keyed(Statement statement) {
  statement.key = StatementKey(statement);
  return statement;
}

// A NULL column, or a text that does not begin with a digit, gives 0, because from_chars leaves
// `number` as it was when it fails.
std::size_t Number(const ColumnText& text) {
  std::size_t number = 0;
  if (text) std::from_chars(text->data(), text->data() + text->size(), number);
  return number;
}

}  // namespace

RowMarks::RowMarks()
    : marks_(OpenScratchSqliteEngine(kSchema, ScratchStore::kTemporaryFile, ScratchTexts::kAsGiven)),
      find_(Keyed({Statement::Kind::kSelect, "[RowMark]", kMark, kKey})),
      add_(Keyed({Statement::Kind::kInsert, "[RowMark]", kAll, {}})) {
  marks_->Begin();
}

RowMarks::~RowMarks() { marks_->Rollback(); }

std::optional<RowMarks::Mark> RowMarks::Find(CourseTable table, const RowKey& key) {
  // Parameters go by position, so they must stand in the order of kKey.
  const std::array<Parameter, 3> selection{static_cast<std::int64_t>(table), key.id,
                                           static_cast<std::int64_t>(key.module_number)};
  if (marks_->Select(find_, selection, found_) == 0) return std::nullopt;
  // found_ holds the columns in the order of kMark: file, line, added. It is reused by the next
  // Find, so the mark is built from numbers and keeps no reference to it.
  return Mark{{Number(found_[0]), Number(found_[1])}, Number(found_[2]) != 0};
}

void RowMarks::Add(CourseTable table, const RowKey& key, const Mark& mark) {
  const std::array<Parameter, 6> values{static_cast<std::int64_t>(table),
                                        key.id,
                                        static_cast<std::int64_t>(key.module_number),
                                        static_cast<std::int64_t>(mark.where.file),
                                        static_cast<std::int64_t>(mark.where.line),
                                        std::int64_t{mark.added}};
  try {
    marks_->Insert(add_, values);
  } catch (const DatabaseError& error) {
    // The table's primary key settles whether a row is marked already, so no Find is needed first.
    // A unique violation means that it is, and the earlier mark stands; other errors go on to the
    // caller.
    if (error.GetKind() != DatabaseError::Kind::kUniqueViolation) throw;
  }
}

}  // namespace quorvane::check
