#include "database/jet/JetEngine.h"

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "database/CourseTables.h"
#include "database/jet/AccessFile.h"
#include "database/DatabaseError.h"
#include "database/jet/JetReader.h"
#include "database/sqlite/SqliteEngine.h"

namespace quorvane {
namespace {

// The copy keeps values as they come (columns without a type), checks
// nothing, and has an index for each way the program reads a table.
constexpr std::string_view kCopyIndexes = R"(
CREATE INDEX [OriginalCourseByID] ON [OriginalCourse] ([OriginalCourseID]);
CREATE INDEX [CourseByID] ON [Course] ([CourseID]);
CREATE INDEX [CourseByOriginalCourse] ON [Course] ([OriginalCourseID], [CourseID]);
CREATE INDEX [ModuleNamesByCourse] ON [ModuleNames] ([CourseID], [ModuleNumber]);
)";

std::string CopySchema() {
  std::string schema;
  for (const course_tables::Table& table : course_tables::kTables) {
    schema.append("CREATE TABLE ").append(table.name).append(" (");
    for (std::size_t c = 0; c < table.columns.size(); ++c) schema.append(c == 0 ? "" : ", ").append(table.columns[c].name);
    schema.append(");\n");
  }
  return schema.append(kCopyIndexes);
}

// Every row of the Jet tables into `copy`, NULL as NULL, in one transaction.
void CopyRows(JetReader& reader, Engine& copy) {
  TransactionGuard transaction(copy);
  for (std::size_t t = 0; t < course_tables::kTables.size(); ++t) {
    const course_tables::Table& table = course_tables::kTables[t];
    std::vector<std::string_view> columns;
    std::vector<Parameter> values;
    reader.ReadRows(t, [&](std::span<const ColumnText> row) {
      columns.clear();
      values.clear();
      for (std::size_t c = 0; c < row.size(); ++c) {
        if (!row[c]) continue;
        columns.push_back(table.columns[c].name);
        if (table.columns[c].number) {
          std::int64_t number = 0;
          std::from_chars(row[c]->data(), row[c]->data() + row[c]->size(), number);
          values.emplace_back(number);
        } else {
          values.emplace_back(std::string_view(*row[c]));
        }
      }
      copy.Insert({Statement::Kind::kInsert, table.name, columns, {}}, values);
    });
  }
  const CommitOutcome outcome = transaction.Commit(/*durable=*/false);
  if (outcome.kind != CommitOutcome::Kind::kCommitted) {
    throw DatabaseError("Cannot copy a Jet database to read it: " + outcome.reason, 0);
  }
}

class JetEngine final : public Engine {
 public:
  JetEngine(std::string path, std::unique_ptr<Engine> copy) : path_(std::move(path)), copy_(std::move(copy)) {}

  std::size_t Select(const Statement& statement, std::span<const Parameter> selection,
                     std::vector<ColumnText>& rows) override {
    return copy_->Select(statement, selection, rows);
  }
  std::unique_ptr<RowCursor> Scan(const Statement& statement, std::span<const Parameter> selection) override {
    return copy_->Scan(statement, selection);
  }
  // Into the copy, for the rest of the transaction: a dry run sees its own
  // rows as on any other database.
  void Insert(const Statement& statement, std::span<const Parameter> values) override {
    copy_->Insert(statement, values);
  }
  void Begin() override { copy_->Begin(); }
  CommitOutcome Commit(bool /*durable*/) override {
    copy_->Rollback();
    return {CommitOutcome::Kind::kRolledBack, JetReadOnlyText(path_)};
  }
  void Rollback() noexcept override { copy_->Rollback(); }

  bool LocksDatabase() const override { return true; }  // nobody else sees the copy
  bool TransactionPerBlock() const override { return false; }
  std::size_t MaxTextLength() const override { return copy_->MaxTextLength(); }

 private:
  std::string path_;
  std::unique_ptr<Engine> copy_;
};

}  // namespace

std::unique_ptr<Engine> OpenJetEngine(const std::string& path) {
  // The tables as Jet names them, the same columns in the same order.
  std::vector<std::vector<JetColumn>> columns;
  std::vector<JetTable> tables;
  for (const course_tables::Table& table : course_tables::kTables) {
    std::vector<JetColumn>& jet = columns.emplace_back();
    for (const course_tables::Column& column : table.columns) jet.push_back({course_tables::Bare(column.name), column.number});
  }
  for (std::size_t t = 0; t < columns.size(); ++t) tables.push_back({course_tables::Bare(course_tables::kTables[t].name), columns[t]});
  JetReader reader(path, tables);
  // In a temporary file, not in memory: a Jet file may hold up to 2 GB.
  std::unique_ptr<Engine> copy = OpenScratchSqliteEngine(CopySchema(), ScratchStore::kTemporaryFile);
  CopyRows(reader, *copy);
  return std::make_unique<JetEngine>(path, std::move(copy));
}

}  // namespace quorvane
