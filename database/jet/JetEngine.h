#pragma once

#include <memory>
#include <string>

#include "database/Engine.h"
#include "database/jet/JetReader.h"

namespace quorvane {

// Opens the Microsoft Access database (Jet 3 or Jet 4, .mdb) at `path`, which
// is never written. Its three tables are read through libmdb once, in a
// child process (JetReadApart.h), into a private scratch copy that every
// statement then reads, so that scans come in order and lookups by key are
// quick. Inserts go to the copy and last until their transaction ends;
// Commit stores nothing and says so, in its outcome. Throws DatabaseError
// for a file that libmdb cannot read or that is damaged, a table or column
// that is missing or of another type, and in a build without libmdb.
std::unique_ptr<Engine> OpenJetEngine(const std::string& path);

// The tables and columns of a course database, as the engine reads them.
std::span<const JetTable> CourseJetTables();

}  // namespace quorvane
