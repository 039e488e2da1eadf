#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/check/CheckState.h"
#include "tools/check/DryRun.h"
#include "tools/check/FileAloneWriters.h"
#include "tools/check/ReaderFindings.h"
#include "tools/check/RowFindings.h"

namespace quorvane::check {

// Checks definition files one after another, as one load of them in that
// order: with the same reader and the same record writers as the program,
// on a scratch course database or, given a database, in a dry run there.
// The report goes to the output as the file is read: each finding once no
// earlier one can follow, the summary at the file's end.
class Checker final : private BlockSink {
 public:
  // Takes the report's text; it may throw to stop the check.
  using Output = std::function<void(std::string_view)>;

  // Throws DatabaseError when the database cannot be used.
  Checker(const std::optional<std::string>& database, Output output);

  // Reads the file at `path` to its end, its findings and summary to the
  // output; File() has their counts. Returns what says why the file could
  // not be checked, if it could not: the findings until then are out, the
  // summary is not.
  std::optional<std::string> Check(const std::string& path);
  const FileCheck& File() const { return state_.file; }
  // See DryRun::UnguardedKeys; empty without a database.
  std::vector<std::string> UnguardedKeys() const;

  // Ends the run (a dry run rolls back). Returns a problem that makes the
  // findings of a dry run incomplete, if there was one.
  std::optional<std::string> Finish();

 private:
  // Each block the reader hands over: its writers run, and the findings
  // hear how it ended.
  void Take(Block& block) override;
  RecordWriters& Writers();
  const std::string& Database() const;

  Output output_;
  CheckState state_;
  ReaderFindings reader_findings_{state_};
  RowFindings row_findings_{state_};
  std::unique_ptr<DryRun> dry_run_;              // with a database
  std::unique_ptr<FileAloneWriters> file_alone_;  // without one
};

}  // namespace quorvane::check
