#include "tools/check/Checker.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "definition/DefinitionReader.h"
#include "definition/FileSources.h"

namespace quorvane::check {

Checker::Checker(const std::optional<std::string>& database) {
  if (database) {
    database_ = *database;
    state_.dry_run = true;
    dry_run_ = std::make_unique<DryRun>(database_, row_findings_, row_findings_);
  } else {
    model_ = std::make_unique<LoadModel>(row_findings_, row_findings_, [this](const std::string& parent_course_id) {
      row_findings_.ParentUnknown(parent_course_id);
    });
  }
}

RecordWriters& Checker::Writers() {
  if (dry_run_) return dry_run_->Writers();
  return *model_;
}

std::optional<std::string> Checker::Check(const std::string& path) {
  state_.paths.push_back(path);
  state_.file = FileCheck{path, {}, {}};
  state_.block = BlockState{};
  auto source = OpenFileSource(path);
  if (!source) {
    const int error = errno;
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) return "it is a directory";
    return std::strerror(error);
  }
  LineReader file(std::move(source));
  DefinitionReader reader(Writers(), reader_findings_);
  std::optional<std::string> problem;
  try {
    reader.ProcessFile(file, database_);
  } catch (const std::system_error& error) {
    problem = error.code().message() + " after line " + std::to_string(file.LineNumber());
  }
  reader_findings_.FileEnded();
  return problem;
}

std::optional<std::string> Checker::Finish() {
  if (!dry_run_) return std::nullopt;
  return dry_run_->Finish();
}

}  // namespace quorvane::check
