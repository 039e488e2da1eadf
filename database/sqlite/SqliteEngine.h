#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "database/Engine.h"

namespace quorvane {

enum class SqliteAccess {
  kReadWrite,
  // Opened read-only; a transaction reads one state of the database and
  // holds only a read lock, from its first read to its end.
  kReadOnly,
};

// Opens an existing SQLite database file; never creates one. Waits up to
// `busy_timeout` for a database that another program holds locked. Throws
// DatabaseError.
std::unique_ptr<Engine> OpenSqliteEngine(const std::string& path, std::chrono::milliseconds busy_timeout,
                                         SqliteAccess access = SqliteAccess::kReadWrite);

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
