/*
 * Runs each definition file through the reader and the record writers and puts out what they find.
 * Check opens the file, turns away databases, then lets the reader hand its blocks to Take, which
 * stores them through the dry run's writers or the file-alone ones. Both sides report into the
 * shared state_, whose findings go to the output. Finish comes after the last file.
 */
#include "tools/check/Checker.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/OneLineText.h"
#include "database/open/CourseDatabases.h"
#include "definition/DefinitionReader.h"
#include "definition/FileSources.h"
#include "tools/check/Report.h"

namespace quorvane::check {

// Exactly one of dry_run_ and file_alone_ is set here; the other methods choose by testing
// dry_run_.
Checker::Checker(const std::optional<std::string>& database, Output output) : output_(std::move(output)) {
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
  // Comes before any finding, since CheckState::Here takes the last path as the current file.
  // Earlier paths stay, so locations in them can still be named.
  state_.paths.push_back(path);
  const std::string shown = OneLineText(path);
  // state_.file remains after this call, so the callback keeps its own copy of the shown path.
  state_.file = FileCheck{path, FileFindings([this, shown](const Finding& finding) {
                                  output_(FindingLine(shown, finding));
                                }),
                          {}};
  state_.block = BlockState{};
  auto source = OpenFileSource(path);
  if (!source) {
    // Saved at once, because the directory test below may change errno.
    const int error = errno;
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) return "cannot read " + path + ": it is a directory";
    return "cannot read " + path + ": " + std::strerror(error);
  }
  std::string start;
  try {
    source = ReadStart(std::move(source), kCourseDatabaseFileStart, start);
  } catch (const std::system_error& error) {
    return "cannot read " + path + ": " + error.code().message();
  }
  if (const std::string_view kind = CourseDatabaseFileKind(start); !kind.empty()) {
    return path + " is " + std::string(kind) + ", not a definition file (a database to try the load on is " +
           "given with --database)";
  }
  LineReader file(std::move(source));
  DefinitionReader reader(reader_findings_);
  std::optional<std::string> problem;
  try {
    reader.ProcessFile(file, *this);
  } catch (const LineTooLong& too_long) {
    // This is a finding about the file, not a failure to read it: problem stays unset and the
    // summary still follows.
    state_.Error(too_long.Line(), std::string("a line longer than ") + std::to_string(LineReader::kLongestLine) +
                                      " bytes, more than any course database stores in a value: a load stops " +
                                      "here, and the rest of the file is not read");
  } catch (const std::system_error& error) {
    problem = "cannot read " + path + ": " + error.code().message() + " after line " +
              std::to_string(file.LineNumber());
  }
  // Runs after a read error too, and ahead of the summary, which is made from state_.file as it
  // stands then.
  reader_findings_.FileEnded();
  if (!problem) output_(SummaryLines(state_.file, state_.dry_run));
  return problem;
}

void Checker::Take(Block& block) {
  // An unfinished block never reaches the writers; its result is false, and the findings hear of
  // it all the same.
  const bool result = block.Finished() && Writers().StoreBlock(Database(), block);
  reader_findings_.BlockStored({block.kind, block.marker_line}, result);
}

std::optional<std::string> Checker::Finish() { return dry_run_ ? dry_run_->Finish() : file_alone_->Finish(); }

}  // namespace quorvane::check
