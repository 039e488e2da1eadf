#include "database/sqlite/SqliteFileChecks.h"

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "database/DatabaseError.h"

namespace quorvane {
namespace {

// The smallest SQLite database is one page of 512 bytes; a Jet file is
// pages of 2 or 4 KB.
constexpr std::uintmax_t kSmallestDatabase = 512;

struct CloseDatabase {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};

// SQLite reads names that start with "file:" or ":" as URIs or in-memory
// databases; a course database is always a plain file.
std::string PlainName(const std::string& path) {
  if (path.starts_with(':') || path.starts_with("file:")) return "./" + path;
  return path;
}

}  // namespace

void CheckCourseDatabaseFile(const std::string& path) {
  std::error_code error;
  const std::filesystem::path file(PlainName(path));
  if (std::filesystem::is_directory(file, error)) {
    throw DatabaseError("Cannot open course database " + path + ": it is a directory, not a database file",
                        SQLITE_CANTOPEN);
  }
  if (!std::filesystem::is_regular_file(file, error)) return;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error || size == 0 || size >= kSmallestDatabase) return;  // an empty file has a text of its own
  throw DatabaseError("Cannot open course database " + path + ": the file is " + std::to_string(size) +
                          (size == 1 ? " byte" : " bytes") +
                          " long, too short for a course database (SQLite or Microsoft Access)",
                      SQLITE_NOTADB);
}

void CheckSqliteToRead(const std::string& path) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(PlainName(path).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  const std::unique_ptr<sqlite3, CloseDatabase> db(raw);
  if (opened != SQLITE_OK) return;  // the engine's open says why
  sqlite3_extended_result_codes(db.get(), 1);
  // A read-only connection finds a hot journal at its first read and, unable
  // to roll it back, says so instead of reading.
  const int read = sqlite3_exec(db.get(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  if (read == SQLITE_NOTADB) throw DatabaseError("Cannot open course database " + path + ": " + sqlite3_errstr(read), read);
  if (read != SQLITE_READONLY_ROLLBACK) return;
  throw DatabaseError("Cannot open course database " + path +
                          ": a program that was writing it ended in the middle of a transaction and left its "
                          "journal (" + path + "-journal); reading the database now would roll that transaction "
                          "back and so change the file. Open it once with quorvane or sqlite3 to roll it back, "
                          "then try again.",
                      read);
}

bool IsSqliteFileStart(std::string_view start) {
  static constexpr std::string_view kHeader{"SQLite format 3\0", 16};
  return start.starts_with(kHeader);
}

}  // namespace quorvane
