#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "database/DatabaseError.h"
#include "database/Session.h"

namespace quorvane {

struct DatabaseSettings {
  // How long to wait for a database that another program holds locked.
  std::chrono::milliseconds busy_timeout{5000};
  // A database that could not be opened is not tried again for this long;
  // the writers in between fail at once with the same text. A server that
  // does not answer then costs one connect timeout, not one per writer.
  std::chrono::milliseconds reopen_delay{5000};
  SessionSettings session;
  // When set, every database name opens a private in-memory SQLite course
  // database made from this schema (a dry run of the writers on no
  // database at all).
  std::string_view scratch_schema{};
};

// Opens course databases and lends one session per database to every record
// set for the whole run. A parameter that begins with odbc: is an ODBC
// connection string; one that begins with postgresql:// or postgres:// is a
// PostgreSQL connection URI; anything else is a database file, which must
// exist already: a Microsoft Access (Jet) file, which only a dry run may
// use, since it is never written, or else an SQLite file.
class CourseDatabases {
 public:
  // `on_loss` hears of rows the database threw away after the writers had
  // stored them; the database is named without its password.
  explicit CourseDatabases(DatabaseSettings settings = {},
                           std::function<void(const std::string& database, const Loss& loss)> on_loss = {});
  ~CourseDatabases();
  CourseDatabases(const CourseDatabases&) = delete;
  CourseDatabases& operator=(const CourseDatabases&) = delete;

  // Throws DatabaseError when the database cannot be opened; a call after
  // the reopen delay tries again.
  Session& Connect(const std::string& database);
  // The session of `database` when one is open already, else null.
  Session* Existing(const std::string& database) const;

  // Blocks wait in one database's queue at a time (see Session): queueing
  // in one flushes the others, and what the program does meanwhile waits
  // behind them.
  bool Pending() const;
  void Later(std::function<void()> action);
  void FlushOthers(const Session& session);

  void EndOfBlock(const BlockRef& block);
  void CommitNow();
  void EndOfRun();

 private:
  DatabaseSettings settings_;
  std::function<void(const std::string&, const Loss&)> on_loss_;
  std::map<std::string, std::unique_ptr<Session>> sessions_;
  struct FailedOpen {
    DatabaseError error;
    std::chrono::steady_clock::time_point at;
  };
  std::map<std::string, FailedOpen> failed_opens_;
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
