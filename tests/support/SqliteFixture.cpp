/*
 * Sets up SQLite files for tests and reads back what they hold. Each function takes a path and
 * opens a connection of its own, closed again before it returns, so a test holds no lock between
 * calls. Row queries go through Query and scripts through ExecSql; a database that cannot be
 * opened ends in std::runtime_error.
 */
#include "support/SqliteFixture.h"

#include <sqlite3.h>

#include <stdexcept>

#include "CourseDatabaseSchema.h"

namespace quorvane::testing {
namespace {

sqlite3* Open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // The message belongs to the handle, so it is copied before the close. A failed open still
    // hands out a handle that has to be closed.
    const std::string message = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error("open " + path + ": " + message);
  }
  return db;
}

std::vector<std::string> Query(const std::string& path, const std::string& sql, int flags) {
  sqlite3* db = Open(path, flags);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    const std::string message = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error("prepare: " + message);
  }
  std::vector<std::string> rows;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      if (i > 0) row += "|";
      // Text first, then its length: sqlite3_column_bytes then counts the UTF-8 form just fetched.
      // The explicit length keeps embedded zero bytes.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
      row += text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, i))) : "NULL";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

}  // namespace

void ExecSql(const std::string& path, const std::string& sql) {
  sqlite3* db = Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // Copied because the text is freed, and the connection closed, before the throw.
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("exec: " + message);
}

void CreateCourseDatabase(const std::string& path, const std::string& schema) {
  ExecSql(path, schema.empty() ? std::string(kCourseDatabaseSchema) : schema);
}

std::vector<std::string> QueryRows(const std::string& path, const std::string& sql) {
  return Query(path, sql, SQLITE_OPEN_READONLY);
}

std::vector<std::string> CourseRows(const std::string& path) {
  std::vector<std::string> rows;
  for (const char* table : {"OriginalCourse", "Course", "ModuleNames"}) {
    for (const auto& row : QueryRows(path, std::string("SELECT * FROM [") + table + "] ORDER BY 1, 2")) {
      rows.push_back(std::string(table) + ":" + row);
    }
  }
  return rows;
}

std::vector<std::string> HalfStoredCourses(const std::string& path, int modules) {
  // With `modules` 3, a course with two module rows is listed once; two module rows without a
  // course list their CourseID twice, as UNION ALL keeps duplicates.
  return QueryRows(path,
                   "SELECT [CourseID] FROM [Course] c WHERE (SELECT count(*) FROM [ModuleNames] m"
                   " WHERE m.[CourseID] = c.[CourseID]) <> " + std::to_string(modules) +
                   " UNION ALL SELECT [CourseID] FROM [ModuleNames] WHERE [CourseID] NOT IN (SELECT [CourseID] FROM [Course])");
}

bool WriteLockFree(const std::string& path) {
  sqlite3* db = Open(path, SQLITE_OPEN_READWRITE);
  // BEGIN IMMEDIATE takes the write lock without writing. No busy timeout is set here, so a lock
  // held elsewhere fails it at once, and sqlite3_exec then stops before the ROLLBACK.
  const bool free = sqlite3_exec(db, "BEGIN IMMEDIATE; ROLLBACK;", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return free;
}

std::string IntegrityCheck(const std::string& path) {
  // Read-write, so that a journal left by a killed program is rolled back
  // first, as the next program to open the database would.
  std::string result;
  for (const auto& row : Query(path, "PRAGMA integrity_check", SQLITE_OPEN_READWRITE)) {
    result += (result.empty() ? "" : "\n") + row;
  }
  return result;
}

}  // namespace quorvane::testing
