#include "database/sqlite/ScratchCourseCopy.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "database/CourseTables.h"
#include "database/sqlite/SqliteEngine.h"

namespace quorvane {
namespace {

// The tables' columns without types, so that values keep what they came
// as, and an index for each way the program reads a table.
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
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      schema.append(c == 0 ? "" : ", ").append(table.columns[c].name);
    }
    schema.append(");\n");
  }
  return schema.append(kCopyIndexes);
}

// Whether `table` describes `column` as a whole number.
bool IsNumber(const course_tables::Table& table, std::string_view column) {
  for (const course_tables::Column& described : table.columns) {
    if (described.name == column) return described.number;
  }
  return false;
}

// A module number as the whole number it reads as: an integer, or a real
// without a fraction ("10.0", as a REAL column gives it).
std::optional<std::int64_t> WholeNumber(const std::string& text) {
  std::int64_t number = 0;
  const char* end = text.data() + text.size();
  if (const auto read = std::from_chars(text.data(), end, number); read.ec == std::errc() && read.ptr == end) {
    return number;
  }
  if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) return std::nullopt;
  char* stop = nullptr;
  const double real = std::strtod(text.c_str(), &stop);
  constexpr double kBound = 9.2e18;  // within int64
  if (stop != end || !std::isfinite(real) || std::trunc(real) != real || std::fabs(real) > kBound) return std::nullopt;
  return static_cast<std::int64_t>(real);
}

}  // namespace

ScratchCourseCopy::ScratchCourseCopy() : copy_(OpenScratchSqliteEngine(CopySchema(), ScratchStore::kTemporaryFile, ScratchTexts::kAsGiven)) {
  copy_->Begin();
}

ScratchCourseCopy::~ScratchCourseCopy() {
  if (copy_) copy_->Rollback();
}

void ScratchCourseCopy::Add(Table table, std::span<const std::string_view> columns, std::span<const ColumnText> row) {
  const course_tables::Table& described = course_tables::kTables[static_cast<std::size_t>(table)];
  present_.clear();
  values_.clear();
  for (std::size_t c = 0; c < row.size(); ++c) {
    if (!row[c]) continue;
    present_.push_back(columns[c]);
    if (IsNumber(described, columns[c])) {
      if (const std::optional<std::int64_t> number = WholeNumber(*row[c])) {
        values_.emplace_back(*number);
        continue;
      }
    }
    values_.emplace_back(std::string_view(*row[c]));
  }
  copy_->Insert({Statement::Kind::kInsert, described.name, present_, {}}, values_);
}

std::unique_ptr<Engine> ScratchCourseCopy::Finish(std::string_view failure) {
  const CommitOutcome outcome = copy_->Commit(/*durable=*/false);
  if (outcome.kind != CommitOutcome::Kind::kCommitted) {
    copy_.reset();
    throw DatabaseError(std::string(failure) + ": " + outcome.reason, 0);
  }
  return std::move(copy_);
}

}  // namespace quorvane
