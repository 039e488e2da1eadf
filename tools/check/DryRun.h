#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/DiagnosticChannel.h"
#include "database/CourseDatabaseWriters.h"
#include "database/open/CourseDatabases.h"

namespace quorvane::check {

// The real record writers over a course database that they never change:
// the engine runs the whole check in one transaction and rolls it back at
// Finish, or when the dry run is destroyed. A database given by name stays
// locked for writing meanwhile, as during a load.
class DryRun {
 public:
  // On `database`. Opens it and makes sure it has the three tables with
  // their columns. Throws DatabaseError when it cannot be used.
  DryRun(const std::string& database, DiagnosticChannel& writer_texts, RowObserver& rows);

  // On a new, empty course database made from the shipped schema, in a
  // temporary file, so that memory stays that of its cache however many
  // rows the files hold.
  DryRun(DiagnosticChannel& writer_texts, RowObserver& rows);

  // The tables to which loads running at the same time could each add a
  // row with the same key (no unique key covers it), bracketed, each with
  // its key columns as the record sets select them.
  const std::vector<std::string>& UnguardedKeys() const { return unguarded_keys_; }

  // The database parameter to hand the writers.
  const std::string& Database() const { return database_; }
  RecordWriters& Writers() { return writers_; }

  // Rolls back. Returns the engine's text when the database threw away work
  // of the dry run on its own before the end, so that later blocks were
  // checked against a database without it.
  std::optional<std::string> Finish();

 private:
  DryRun(const DatabaseSettings& settings, std::string database, DiagnosticChannel& writer_texts, RowObserver& rows);

  std::string database_;
  std::optional<std::string> lost_;
  std::vector<std::string> unguarded_keys_;
  CourseDatabases databases_;
  CourseDatabaseWriters writers_;
};

}  // namespace quorvane::check
