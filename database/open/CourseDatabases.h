#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "database/DatabaseSessions.h"
#include "database/Engine.h"

namespace quorvane {

// The course databases of a run, each opened by the engine that its name
// calls for. A name that begins with odbc: is an ODBC connection string;
// one that begins with postgresql:// or postgres:// is a PostgreSQL
// connection URI; anything else is a database file, which must exist
// already: a Microsoft Access (Jet or ACE) file, or else an SQLite file.
// On Windows an Access file is opened through an Access ODBC driver; on
// Linux through libmdb, and only a dry run may use it, since it is never
// written.
class CourseDatabases final : public DatabaseSessions {
 public:
  using DatabaseSessions::DatabaseSessions;

  std::string Shown(const std::string& database) const override;
  std::string Advice(const std::string& database, const DatabaseError& error) const override;

 private:
  std::unique_ptr<Engine> OpenEngine(const std::string& database) override;
};

// `database`, named as for CourseDatabases, as a text may show it: without
// any password.
std::string ShownDatabase(const std::string& database);

// How many bytes at the start of a file CourseDatabaseFileKind needs.
inline constexpr std::size_t kCourseDatabaseFileStart = 20;

// What kind of database file `start`, the first bytes of a file
// (kCourseDatabaseFileStart of them, or all of a shorter file), says it is,
// as a text says it ("an SQLite database"); empty for any other file.
std::string_view CourseDatabaseFileKind(std::string_view start);

// Opens `database`, named as for CourseDatabases, to read it only: the
// scans of one transaction read one state of it, and nothing is written.
// Throws DatabaseError.
std::unique_ptr<Engine> OpenCourseDatabaseToRead(const std::string& database,
                                                 std::chrono::milliseconds busy_timeout = std::chrono::seconds(5));

}  // namespace quorvane
