#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/Clock.h"
#include "database/Engine.h"

namespace quorvane {

enum class SqliteAccess {
  kReadWrite,
  // Opened read-only; a transaction reads one state of the database and
  // holds only a read lock, from its first read to its end. The first scan
  // of a whole table in a transaction checks the table first (PRAGMA
  // quick_check), since SQLite reads past some damage without a word; a
  // damaged one throws DatabaseError of code SQLITE_CORRUPT.
  kReadOnly,
};

// How a commit waits for other programs' read transactions to end. It
// holds only the lock that keeps other writers out meanwhile, so readers
// keep getting in; after `notice_after` it says once what it waits for, and
// once the commits of the run have waited `at_most` in all, a commit that
// meets a reader gives up and its work is rolled back.
struct SqliteReaderWait {
  std::chrono::milliseconds notice_after{5000};
  std::chrono::milliseconds at_most{60000};
  // Takes the text; false when it cannot now without waiting.
  std::function<bool(std::string_view text)> notice;
  // Writes out, without waiting, the texts that the program holds back, as
  // a wait for another program's lock begins. (A commit's wait for readers
  // comes after the session has written them out.)
  std::function<void()> flush_texts;
};

// Opens an existing SQLite database file; never creates one. Waits up to
// `busy_timeout` for a database that another program holds locked. After a
// commit, the next transaction begins only once `turn_for_others` has
// passed (unless the commit was for memory: Engine::CommittedForMemory),
// so that a program waiting for the lock gets in. Every wait is timed by
// `clock`. Throws DatabaseError.
std::unique_ptr<Engine> OpenSqliteEngine(const std::string& path, std::chrono::milliseconds busy_timeout,
                                         SqliteAccess access = SqliteAccess::kReadWrite,
                                         SqliteReaderWait reader_wait = {},
                                         std::chrono::milliseconds turn_for_others = {},
                                         Clock& clock = SteadyClock());

enum class ScratchStore {
  kMemory,
  kTemporaryFile,  // for rows that may outgrow memory; removed when closed
};

enum class ScratchTexts {
  kStored,   // as a load stores them: a text that is not UTF-8 read as Windows-1252
  kAsGiven,  // byte for byte, for a copy of rows that are named as they are
};

// A private SQLite database made from `schema`.
std::unique_ptr<Engine> OpenScratchSqliteEngine(std::string_view schema, ScratchStore store = ScratchStore::kMemory,
                                                ScratchTexts texts = ScratchTexts::kStored);

}  // namespace quorvane
