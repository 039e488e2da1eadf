#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <stop_token>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "common/Clock.h"
#include "database/DatabaseError.h"
#include "database/Session.h"

namespace quorvane {

struct DatabaseSettings {
  // How long to wait for a database that another program holds locked.
  std::chrono::milliseconds busy_timeout{5000};
  // How long a database that a transaction locks whole (SQLite) is left
  // alone after each batch, so that a program waiting for it gets in:
  // longer than the 100 ms between the tries of SQLite's standard busy
  // handler.
  std::chrono::milliseconds turn_for_others{150};
  // A database that could not be opened is not tried again for this long;
  // the writers in between fail at once with the same text. A server that
  // does not answer then costs one connect timeout, not one per writer.
  std::chrono::milliseconds reopen_delay{5000};
  // A database server whose connection breaks is tried again for this long,
  // and the work that the break may have cost stored again, before the
  // work fails.
  std::chrono::milliseconds reconnect_wait{30000};
  // A database whose commit waits for other programs to end their read
  // transactions (SQLite's rollback journal) says so once it has waited
  // `reader_notice_after`, and gives up once its commits have waited
  // `reader_wait` in all: the work of the commit it gives up is lost.
  std::chrono::milliseconds reader_notice_after{5000};
  std::chrono::milliseconds reader_wait{60000};
  // A transaction on a database that it locks whole (SQLite) waits for the
  // write lock for as long as the lock passes from program to program or
  // the database changes (other loads taking their turns). Once one program
  // has kept it `lock_notice_after`, the database says so; once one has
  // kept it `lock_wait`, it gives up, and every block of the rest of the
  // run fails at once.
  std::chrono::milliseconds lock_notice_after{5000};
  std::chrono::milliseconds lock_wait{60000};
  // Where such a text goes; false when it could not go now without
  // waiting (it is tried again while the wait goes on).
  std::function<bool(std::string_view text)> notice{};
  SessionSettings session;
  // What every wait and batch of the run is timed by; outlives the run.
  Clock* clock = &SteadyClock();
  // Asks the run to stop: a database's waits for other programs end at
  // once (the load itself stops at the next block's end).
  std::stop_token stop{};
  // When set, every database name opens a private SQLite course database
  // made from this schema, in a temporary file that its cache spills to (a
  // dry run of the writers on no database at all).
  std::string_view scratch_schema{};
};

// Lends one session per course database to every record set for the whole
// run. Which engine serves a database name is the subclass's: the core
// knows no engine.
class DatabaseSessions {
 public:
  // `on_loss` hears of rows the database threw away after the writers had
  // stored them; the database is named without its password.
  using DatabaseLossHandler = std::function<void(const std::string& database, const Loss& loss)>;
  explicit DatabaseSessions(DatabaseSettings settings = {}, DatabaseLossHandler on_loss = {});
  virtual ~DatabaseSessions();
  DatabaseSessions(const DatabaseSessions&) = delete;
  DatabaseSessions& operator=(const DatabaseSessions&) = delete;

  // Throws DatabaseError (kCannotOpen) when the database cannot be opened;
  // a call after the reopen delay tries again.
  Session& Connect(const std::string& database);
  // The session of `database` when one is open already, else null.
  Session* Existing(const std::string& database) const;

  void EndOfBlock(const EndedBlock& block);
  void CommitNow();
  void EndOfRun();

  // The rows that commits have added in the run, in every database.
  std::uint64_t RowsCommitted() const;
  // How long a statement waits for a lock that another program holds.
  std::chrono::milliseconds LockWait() const { return settings_.busy_timeout; }
  // `database` as a text may show it: without any password.
  virtual std::string Shown(const std::string& database) const = 0;
  // What the user can do about `error`, one that fails every block of
  // `database` (DatabaseError::FailsEveryBlock), as whole sentences; empty
  // where there is nothing to add to the error's own text.
  virtual std::string Advice(const std::string& database, const DatabaseError& error) const;

  // Original courses that are not in `database` because their block failed
  // with a database error, or lost its rows after all: a course that needs
  // one is not stored, and its block blames the error, not the file.
  void NoteNotStored(const std::string& database, std::string_view original_course_id);
  void NoteStored(const std::string& database, std::string_view original_course_id);
  bool NotStoredByError(const std::string& database, std::string_view original_course_id) const;

 protected:
  const DatabaseSettings& Settings() const { return settings_; }

 private:
  // Opens the engine of `database`; throws DatabaseError.
  virtual std::unique_ptr<Engine> OpenEngine(const std::string& database) = 0;

  DatabaseSettings settings_;
  DatabaseLossHandler on_loss_;
  std::map<std::string, std::unique_ptr<Session>> sessions_;
  struct FailedOpen {
    DatabaseError error;
    Clock::TimePoint at;
  };
  std::map<std::string, FailedOpen> failed_opens_;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> not_stored_;
};

}  // namespace quorvane
