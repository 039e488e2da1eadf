#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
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

// How a load waits where other programs hold the database, and how long.
struct SqliteWaits {
  // A commit's wait for other programs' read transactions to end. It holds
  // only the lock that keeps other writers out meanwhile, so readers keep
  // getting in; after `reader_notice_after` it says once what it waits for,
  // and once the commits of the run have waited `reader_at_most` in all, a
  // commit that meets a reader gives up and its work is rolled back.
  std::chrono::milliseconds reader_notice_after{5000};
  std::chrono::milliseconds reader_at_most{60000};
  // A transaction's wait for the write lock that another program holds. It
  // goes on for as long as the lock passes from program to program or the
  // database changes: other loads taking their turns. Once one program has
  // kept the lock `lock_notice_after`, the wait says so, once in the run;
  // once one has kept it `lock_at_most`, the wait gives up, and so do the
  // transactions of the rest of the run, at once: each throws
  // DatabaseError of kind kKeptLocked, which fails every block.
  std::chrono::milliseconds lock_notice_after{5000};
  std::chrono::milliseconds lock_at_most{60000};
  // Takes the text; false when it cannot now without waiting.
  std::function<bool(std::string_view text)> notice{};
  // Writes out, without waiting, the texts that the program holds back, as
  // a wait for another program's lock begins. (A commit's wait for readers
  // comes after the session has written them out.)
  std::function<void()> flush_texts{};
  // The run is to stop: the waits end at once. The transaction that waited
  // for the lock throws DatabaseError of kind kBusy; the commit that waited
  // for readers is rolled back.
  std::stop_token stop{};
};

// Whose texts an engine's errors are: SQLite's own, naming the database
// they come from, or just SQLite's, for a caller that names the database
// and table itself (a dry run, a read-only engine).
enum class SqliteErrorTexts { kNamingTheDatabase, kSqlitesAlone };

// Opens an existing SQLite database file; never creates one. Opened to
// write (a load), a transaction waits for the write lock as `waits` says,
// and the texts of its errors are as `texts` says; after a commit, the next
// transaction begins only once `turn_for_others` has passed (unless the
// commit was for memory: Engine::CommittedForMemory), so that a program
// waiting for the lock gets in. Anything else waits up to `busy_timeout`
// for a database that another program holds locked; a read-only engine's
// texts are SQLite's alone. Every wait is timed by `clock`. Throws
// DatabaseError.
std::unique_ptr<Engine> OpenSqliteEngine(const std::string& path, std::chrono::milliseconds busy_timeout,
                                         SqliteAccess access = SqliteAccess::kReadWrite,
                                         SqliteWaits waits = {},
                                         std::chrono::milliseconds turn_for_others = {},
                                         Clock& clock = SteadyClock(),
                                         SqliteErrorTexts texts = SqliteErrorTexts::kNamingTheDatabase);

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
