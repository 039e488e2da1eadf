#pragma once

#include <chrono>
#include <memory>
#include <string>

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

 private:
  std::unique_ptr<Engine> OpenEngine(const std::string& database) override;
  std::string Shown(const std::string& database) const override;
};

// `database`, named as for CourseDatabases, as a text may show it: without
// any password.
std::string ShownDatabase(const std::string& database);

// Opens `database`, named as for CourseDatabases, to read it only: the
// scans of one transaction read one state of it, and nothing is written.
// Throws DatabaseError.
std::unique_ptr<Engine> OpenCourseDatabaseToRead(const std::string& database,
                                                 std::chrono::milliseconds busy_timeout = std::chrono::seconds(5));

}  // namespace quorvane
