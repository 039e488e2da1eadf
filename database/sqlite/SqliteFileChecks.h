#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// Throws DatabaseError with a clear text for a name that SQLite would not
// open as a course database, or would take for something else: a
// directory, or a file too short for any database (SQLite or Jet). Other
// names pass, also one that does not exist.
void CheckCourseDatabaseFile(const std::string& path);

// Throws DatabaseError when the SQLite database at `path` cannot be read
// unchanged: a writer that ended in the middle of a transaction (a crash, a
// killed program) left a hot journal, which the first read would roll back
// and so change the file, or it is not an SQLite database at all. For the
// programs that promise to leave the database as it is; changes nothing.
void CheckSqliteToRead(const std::string& path);

// Whether `start`, the first bytes of a file, is the header that every
// SQLite database begins with.
bool IsSqliteFileStart(std::string_view start);

}  // namespace quorvane
