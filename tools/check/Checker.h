#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tools/check/CheckState.h"
#include "tools/check/DryRun.h"
#include "tools/check/LoadModel.h"
#include "tools/check/ReaderFindings.h"
#include "tools/check/RowFindings.h"

namespace quorvane::check {

// Checks definition files one after another, as one load of them in that
// order: with the same reader as the program, and with writers that either
// model an empty course database or, given a database, run for real in a
// dry run.
class Checker {
 public:
  // Throws DatabaseError when the database cannot be used.
  explicit Checker(const std::optional<std::string>& database);

  // Reads the file at `path` to its end; its findings are in File(). Returns
  // why the file could not be read, if it could not.
  std::optional<std::string> Check(const std::string& path);
  const FileCheck& File() const { return state_.file; }
  bool IsDryRun() const { return state_.dry_run; }

  // Ends the run (a dry run rolls back). Returns a problem that makes the
  // findings of a dry run incomplete, if there was one.
  std::optional<std::string> Finish();

 private:
  RecordWriters& Writers();

  CheckState state_;
  ReaderFindings reader_findings_{state_};
  RowFindings row_findings_{state_};
  std::string database_;
  std::unique_ptr<LoadModel> model_;
  std::unique_ptr<DryRun> dry_run_;
};

}  // namespace quorvane::check
