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
    state_.dry_run = true;
    dry_run_ = std::make_unique<DryRun>(*database, row_findings_, row_findings_);
  } else {
    file_alone_ = std::make_unique<FileAloneWriters>(row_findings_);
  }
}

RecordWriters& Checker::Writers() {
  if (dry_run_) return dry_run_->Writers();
  return *file_alone_;
}

const std::string& Checker::Database() const {
  return dry_run_ ? dry_run_->Database() : file_alone_->Database();
}

std::vector<std::string> Checker::UnguardedKeys() const {
  return dry_run_ ? dry_run_->UnguardedKeys() : std::vector<std::string>{};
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
  DefinitionReader reader(reader_findings_);
  std::optional<std::string> problem;
  try {
    reader.ProcessFile(file, *this);
  } catch (const std::system_error& error) {
    problem = error.code().message() + " after line " + std::to_string(file.LineNumber());
  }
  reader_findings_.FileEnded();
  return problem;
}

void Checker::Take(Block& block) {
  const bool result = block.Finished() && Writers().StoreBlock(Database(), block);
  reader_findings_.BlockStored({block.kind, block.marker_line}, result);
}

std::optional<std::string> Checker::Finish() { return dry_run_ ? dry_run_->Finish() : file_alone_->Finish(); }

}  // namespace quorvane::check
