#pragma once

#include <optional>
#include <string>
#include <utility>

#include "common/DiagnosticChannel.h"
#include "database/BulkView.h"
#include "database/CourseRecordSet.h"
#include "database/ModuleNamesRecordSet.h"
#include "database/OriginalCourseRecordSet.h"
#include "database/DatabaseSessions.h"
#include "database/RecordSet.h"
#include "database/RowObserver.h"
#include "database/RecordWriters.h"

namespace quorvane {

// Where the record writers' database errors go instead of their channel:
// a load says once what fails every block of a database.
class DatabaseErrorReport {
 public:
  virtual ~DatabaseErrorReport() = default;
  virtual void Failed(const std::string& database, const DatabaseError& error) = 0;
};

// The record writers over the course database. Each adds its rows only when
// they are missing and only when the row they depend on exists; rows are
// never changed. A database error is written as the engine's text and makes
// the writer return false; rows stored before it stay. A course whose own
// writer met a database error has its modules left alone: that error said
// why, and they would only meet it again or wrongly blame the file.
class CourseDatabaseWriters final : public RecordWriters {
 public:
  // `errors`: where database errors go; null: their text to `diagnostics`.
  CourseDatabaseWriters(DatabaseSessions& databases, DiagnosticChannel& diagnostics, RowObserver* observer = nullptr,
                        DatabaseErrorReport* errors = nullptr)
      : databases_(databases),
        diagnostics_(diagnostics),
        observer_(observer),
        errors_(errors),
        originals_(databases),
        courses_(databases),
        modules_(databases) {}

  bool AddOriginalCourseRecord(const std::string& database, const OriginalCourseValues& block) override;
  bool AddSubCourseRecord(const std::string& database, const CourseBlockValues& block) override;
  bool AddModuleNameRecord(const std::string& database, const std::string& course_id,
                           const std::vector<std::string>& module_names) override;

  // The keys that storing `block` looks up: its ID and, for a course, its
  // parent and its modules. Asked of the database for a whole batch at once
  // where blocks are stored in bulk (Session::StoresInBulk).
  static void AskKeys(const Block& block, KeyQuestions& questions);

 private:
  // A row that a writer found or stored, and the batch during which it did:
  // while that batch holds the database, the row is still there, so a later
  // writer that depends on it need not look again.
  struct SeenRow {
    std::string database;
    std::string id;
    std::uint64_t batch = 0;
  };
  bool StillThere(const SeenRow& row, const std::string& database, const std::string& id) const;
  void Saw(SeenRow& row, const std::string& database, const std::string& id);
  // Whether a row whose `column` is `id` is there: seen during the current
  // batch, or else looked up through `set` (and then seen).
  bool IsThere(class RecordSet& set, SeenRow& seen, const std::string& database, std::string_view column,
               const std::string& id);

  // Stores the set's new row. True when it was added, false when it
  // counted as found: a unique key refused it and `by_key` finds the row.
  bool Store(RecordSet& set, CourseTable table, const RowKey& key, std::initializer_list<Condition> by_key);
  std::uint64_t LockedBatch(const std::string& database) const;
  void Found(CourseTable table, const RowKey& key, std::span<const ColumnDifference> differences);
  void Failed(const std::string& database, const DatabaseError& error);

  DatabaseSessions& databases_;
  DiagnosticChannel& diagnostics_;
  RowObserver* observer_;
  DatabaseErrorReport* errors_;
  // The course whose writer has just met a database error.
  std::optional<std::pair<std::string, std::string>> course_failed_;
  SeenRow original_seen_;  // the original course of the last blocks
  SeenRow course_seen_;    // the course of the last course block
  // The record sets, and the module writer's scratch, which keep their
  // memory from block to block.
  OriginalCourseRecordSet originals_;
  CourseRecordSet courses_;
  ModuleNamesRecordSet modules_;
  std::vector<bool> module_there_;
  std::vector<std::string> stored_names_;
};

}  // namespace quorvane
