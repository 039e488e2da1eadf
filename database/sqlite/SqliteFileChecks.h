#pragma once

#include <string>

namespace quorvane {

// Throws DatabaseError with a clear text for a name that SQLite would not
// open as a course database, or would take for something else: a
// directory, or a file too short for any database (SQLite or Jet). Other
// names pass, also one that does not exist.
void CheckCourseDatabaseFile(const std::string& path);

// Throws DatabaseError when a writer that ended in the middle of a
// transaction (a crash, a killed program) left a hot journal beside the
// SQLite database at `path`: the first read would roll it back and so change
// the file, which a program that promises to leave the database as it is
// must not do. Reads nothing else and changes nothing.
void RefuseHotJournal(const std::string& path);

}  // namespace quorvane
