#include "database/jet/JetEngine.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "database/jet/AccessFile.h"
#include "database/DatabaseError.h"
#include "database/jet/JetReader.h"
#include "database/sqlite/SqliteEngine.h"

namespace quorvane {
namespace {

constexpr JetColumn kOriginalCourseColumns[] = {
    {"OriginalCourseID"}, {"Name"}, {"BlankTopicStates"}, {"BlankActionStates"}};
constexpr JetColumn kCourseColumns[] = {
    {"CourseID"},
    {"Name"},
    {"OriginalCourseID"},
    {"RecommendedAssistantStatus"},
    {"RecommendedAudioMode"},
    {"RecommendedFeedbackLevel"},
    {"RecommendedPrePostStatus"},
    {"RecommendedQuizStatus"},
    {"RecommendedToolbarDisplay"}};
constexpr JetColumn kModuleNamesColumns[] = {{"CourseID"}, {"ModuleNumber", /*number=*/true}, {"Name"}};
constexpr JetTable kTables[] = {
    {"OriginalCourse", kOriginalCourseColumns}, {"Course", kCourseColumns}, {"ModuleNames", kModuleNamesColumns}};

// The copy keeps values as they come (columns without a type), checks
// nothing, and has an index for each way the program reads a table.
constexpr std::string_view kCopySchema = R"(
CREATE TABLE [OriginalCourse] ([OriginalCourseID], [Name], [BlankTopicStates], [BlankActionStates]);
CREATE INDEX [OriginalCourseByID] ON [OriginalCourse] ([OriginalCourseID]);
CREATE TABLE [Course] ([CourseID], [Name], [OriginalCourseID], [RecommendedAssistantStatus], [RecommendedAudioMode],
                       [RecommendedFeedbackLevel], [RecommendedPrePostStatus], [RecommendedQuizStatus],
                       [RecommendedToolbarDisplay]);
CREATE INDEX [CourseByID] ON [Course] ([CourseID]);
CREATE INDEX [CourseByOriginalCourse] ON [Course] ([OriginalCourseID], [CourseID]);
CREATE TABLE [ModuleNames] ([CourseID], [ModuleNumber], [Name]);
CREATE INDEX [ModuleNamesByCourse] ON [ModuleNames] ([CourseID], [ModuleNumber]);
)";

// Every row of the Jet tables into `copy`, NULL as NULL, in one transaction.
void CopyRows(JetReader& reader, Engine& copy) {
  TransactionGuard transaction(copy);
  for (std::size_t t = 0; t < std::size(kTables); ++t) {
    const JetTable& table = kTables[t];
    const std::string table_name = "[" + std::string(table.name) + "]";
    std::vector<std::string> names;
    for (const JetColumn& column : table.columns) names.push_back("[" + std::string(column.name) + "]");
    std::vector<std::string_view> columns;
    std::vector<Parameter> values;
    reader.ReadRows(t, [&](std::span<const ColumnText> row) {
      columns.clear();
      values.clear();
      for (std::size_t c = 0; c < row.size(); ++c) {
        if (!row[c]) continue;
        columns.push_back(names[c]);
        if (table.columns[c].number) {
          std::int64_t number = 0;
          std::from_chars(row[c]->data(), row[c]->data() + row[c]->size(), number);
          values.emplace_back(number);
        } else {
          values.emplace_back(std::string_view(*row[c]));
        }
      }
      copy.Insert({Statement::Kind::kInsert, table_name, columns, {}}, values);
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
  JetReader reader(path, kTables);
  // In a temporary file, not in memory: a Jet file may hold up to 2 GB.
  std::unique_ptr<Engine> copy = OpenScratchSqliteEngine(kCopySchema, ScratchStore::kTemporaryFile);
  CopyRows(reader, *copy);
  return std::make_unique<JetEngine>(path, std::move(copy));
}

}  // namespace quorvane
