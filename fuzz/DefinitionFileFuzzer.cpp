// Feeds arbitrary bytes as a definition file through the reader, the block
// readers and the record writers into an in-memory SQLite course database,
// then checks what every load must leave behind. A broken rule aborts, so
// libFuzzer keeps the input; the corpus test replays such inputs.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CourseDatabaseSchema.h"
#include "app/StandardErrorChannel.h"
#include "app/LoadFile.h"
#include "common/TextEncoding.h"
#include "definition/FileSources.h"
#include "definition/LineReader.h"

namespace {

// Names that begin with "/" are one shared database per process under the
// memdb VFS, so the engine's own connection sees the database made here.
constexpr char kDatabase[] = "/fuzz-course-database";
// Keeps texts small so that huge counts are refused, as a full database
// would refuse them, instead of building hundreds of megabytes per input.
constexpr int kMaxLength = 1 << 20;

sqlite3* keeper = nullptr;  // holds the database for the whole process

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "load broke a rule: %s\n", what.c_str());
  std::abort();
}

void Exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(keeper, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    Broken(std::string(sql) + ": " + (error ? error : "?"));
  }
}

long long Count(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(keeper, sql, -1, &statement, nullptr) != SQLITE_OK) Broken(sqlite3_errmsg(keeper));
  if (sqlite3_step(statement) != SQLITE_ROW) Broken(sqlite3_errmsg(keeper));
  const long long count = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return count;
}

int LimitLength(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxLength);
  return SQLITE_OK;
}

class CheckedChannel final : public quorvane::DiagnosticChannel {
 public:
  void Write(std::string_view text) override {
    if (text.empty()) Broken("an empty diagnostic text");
    // Standard error holds one line per text; scripts read it line by line.
    if (text.find('\n') != std::string_view::npos) Broken("a diagnostic text of several lines");
  }
};

void Load(const std::string& bytes) {
  CheckedChannel diagnostics;
  quorvane::DatabaseSettings settings;
  settings.busy_timeout = std::chrono::milliseconds(0);  // nothing else holds the database
  quorvane::LoadDefinitionFile(quorvane::MakeMemorySource(bytes), kDatabase, diagnostics, settings);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sqlite3_vfs_register(sqlite3_vfs_find("memdb"), /*makeDflt=*/1);
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(&LimitLength));
  if (sqlite3_open_v2(kDatabase, &keeper, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    Broken("cannot open the in-memory database");
  }
  Exec(quorvane::kCourseDatabaseSchema);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Exec("DELETE FROM [ModuleNames]; DELETE FROM [Course]; DELETE FROM [OriginalCourse];");
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Load(bytes);

  // Rows are only added when the row they depend on is there.
  if (Count("SELECT count(*) FROM [Course] WHERE [OriginalCourseID] NOT IN "
            "(SELECT [OriginalCourseID] FROM [OriginalCourse])") != 0) {
    Broken("a course without its original course");
  }
  if (Count("SELECT count(*) FROM [ModuleNames] WHERE [CourseID] NOT IN (SELECT [CourseID] FROM [Course])") != 0) {
    Broken("modules without their course");
  }
  if (Count("SELECT count(*) FROM [ModuleNames] WHERE [ModuleNumber] NOT BETWEEN 1 AND 32767") != 0) {
    Broken("a module number outside 1..32767");
  }
  // Every text is stored as UTF-8, whatever the file held, and every row
  // has its key.
  for (const char* sql : {"SELECT * FROM [OriginalCourse]", "SELECT * FROM [Course]", "SELECT * FROM [ModuleNames]"}) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(keeper, sql, -1, &statement, nullptr) != SQLITE_OK) Broken(sqlite3_errmsg(keeper));
    while (sqlite3_step(statement) == SQLITE_ROW) {
      if (sqlite3_column_type(statement, 0) == SQLITE_NULL) Broken(std::string("a row without its key: ") + sql);
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        if (sqlite3_column_type(statement, i) != SQLITE_TEXT) continue;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        if (!quorvane::IsValidUtf8({text, static_cast<std::size_t>(sqlite3_column_bytes(statement, i))})) {
          Broken(std::string("a stored text that is not UTF-8: ") + sql);
        }
      }
    }
    sqlite3_finalize(statement);
  }

  // Original courses depend on nothing, so a second load of the same file
  // finds every one of them and adds none.
  const long long originals = Count("SELECT count(*) FROM [OriginalCourse]");
  Load(bytes);
  if (Count("SELECT count(*) FROM [OriginalCourse]") != originals) Broken("a second load added original courses");
  return 0;
}
