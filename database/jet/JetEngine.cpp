#include "database/jet/JetEngine.h"

#include <string>
#include <string_view>
#include <vector>

#include "database/CourseTables.h"
#include "database/jet/AccessFile.h"
#include "database/DatabaseError.h"
#include "database/jet/JetReadApart.h"
#include "database/sqlite/ScratchCourseCopy.h"

namespace quorvane {
namespace {

// The course tables as Jet names them: the same columns in the same order.
struct JetCourseTables {
  std::vector<std::vector<JetColumn>> columns;
  std::vector<JetTable> tables;
  std::vector<std::vector<std::string_view>> bracketed;  // the columns as the copy names them

  JetCourseTables() {
    for (const course_tables::Table& table : course_tables::kTables) {
      std::vector<JetColumn>& jet = columns.emplace_back();
      std::vector<std::string_view>& names = bracketed.emplace_back();
      for (const course_tables::Column& column : table.columns) {
        jet.push_back({course_tables::Bare(column.name), column.number});
        names.push_back(column.name);
      }
    }
    for (std::size_t t = 0; t < columns.size(); ++t) {
      tables.push_back({course_tables::Bare(course_tables::kTables[t].name), columns[t]});
    }
  }
};

const JetCourseTables& Tables() {
  static const JetCourseTables tables;
  return tables;
}

// Every row of the Jet tables into a scratch copy, NULL as NULL.
std::unique_ptr<Engine> CopyRows(const std::string& path) {
  ScratchCourseCopy copy;
  const JetCourseTables& tables = Tables();
  ReadJetApart(path, tables.tables, [&](std::size_t t, std::span<const ColumnText> row) {
    copy.Add(static_cast<ScratchCourseCopy::Table>(t), tables.bracketed[t], row);
  });
  return copy.Finish("Cannot copy a Jet database to read it");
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

  // Nobody else sees the copy.
  TransactionScope Scope() const override { return TransactionScope::kBatchLockingDatabase; }
  std::size_t MaxTextLength() const override { return copy_->MaxTextLength(); }

 private:
  std::string path_;
  std::unique_ptr<Engine> copy_;
};

}  // namespace

std::span<const JetTable> CourseJetTables() { return Tables().tables; }

std::unique_ptr<Engine> OpenJetEngine(const std::string& path) {
  // The copy is in a temporary file, not in memory: a Jet file may hold up
  // to 2 GB.
  return std::make_unique<JetEngine>(path, CopyRows(path));
}

}  // namespace quorvane
