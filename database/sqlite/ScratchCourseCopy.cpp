#include "database/sqlite/ScratchCourseCopy.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "database/sqlite/SqliteEngine.h"

namespace quorvane {
namespace {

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

constexpr std::string_view kTableNames[] = {"[OriginalCourse]", "[Course]", "[ModuleNames]"};

// The statements of the copy's inserts, one per table and set of columns,
// kept apart from every other statement's id by the top bit.
constexpr std::uint64_t kInsertIds = std::uint64_t{1} << 63;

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

ScratchCourseCopy::ScratchCourseCopy() : copy_(OpenScratchSqliteEngine(kCopySchema, ScratchStore::kTemporaryFile, ScratchTexts::kAsGiven)) {
  copy_->Begin();
}

ScratchCourseCopy::~ScratchCourseCopy() {
  if (copy_) copy_->Rollback();
}

void ScratchCourseCopy::Add(Table table, std::span<const std::string_view> columns, std::span<const ColumnText> row) {
  present_.clear();
  values_.clear();
  std::uint64_t present = 0;
  for (std::size_t c = 0; c < row.size(); ++c) {
    if (!row[c]) continue;
    present |= std::uint64_t{1} << c;
    present_.push_back(columns[c]);
    if (columns[c] == "[ModuleNumber]") {
      if (const std::optional<std::int64_t> number = WholeNumber(*row[c])) {
        values_.emplace_back(*number);
        continue;
      }
    }
    values_.emplace_back(std::string_view(*row[c]));
  }
  const auto t = static_cast<std::size_t>(table);
  copy_->Insert({kInsertIds | (std::uint64_t{t} << 32) | present, Statement::Kind::kInsert, kTableNames[t], present_,
                 {}},
                values_);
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
