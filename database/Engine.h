#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/Connection.h"
#include "database/DatabaseError.h"

namespace quorvane {

// Called when the database threw away rows that writers had reported as
// stored (a failed commit, or a rollback the engine made on its own).
// `database` is the database parameter, a URI without its password;
// `reason` is the engine's text.
using LossHandler = std::function<void(const std::string& database, const std::string& reason)>;

struct EngineSettings {
  // How long to wait for a database that another program holds locked.
  std::chrono::milliseconds busy_timeout{5000};
  // How long one batch of blocks may hold the database before it is
  // committed; other programs wait for at most about this long.
  std::chrono::milliseconds batch_duration{250};
  // Never commit: the run's work is rolled back at its end.
  bool dry_run = false;
  // A database that could not be opened is not tried again for this long;
  // the writers in between fail at once with the same text. A server that
  // does not answer then costs one connect timeout, not one per writer.
  std::chrono::milliseconds reopen_delay{5000};
  // Lets an engine that can store a whole block in one go do so (PostgreSQL:
  // one round trip per block instead of one per statement). The rows and
  // texts are the same either way; off, every block goes row by row.
  bool blocks_at_once = true;
  // When set, every database is a new, private in-memory SQLite database
  // made from this schema text, whatever its name: a scratch target for a
  // tool that runs the real writers and keeps nothing.
  std::string_view scratch_schema{};
};

// Opens course databases and lends one connection per database to every
// record set for the whole run. A parameter that begins with postgresql://
// or postgres:// is a PostgreSQL connection URI; anything else is an SQLite
// database file, which must exist already.
class Engine {
 public:
  explicit Engine(EngineSettings settings = {}, LossHandler on_loss = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Throws DatabaseError when the database cannot be opened; a call after
  // the reopen delay tries again.
  Connection& Connect(const std::string& database);

  // The connection to `database` when one is open already, else null; never
  // tries to open one.
  Connection* ExistingConnection(const std::string& database) const;

  // True when no work is left uncommitted.
  bool EndOfBlock();
  void EndOfRun();

  // The LockedBatch() of the connection to `database`; 0 before it is made.
  std::uint64_t LockedBatch(const std::string& database) const;

  // Record sets note here that a selection of every bound column of `table`
  // succeeded on `connection`, so that later sets may select fewer columns
  // and still fail as a full selection would where a column is missing.
  bool AllColumnsFound(const Connection& connection, std::string_view table) const;
  void NoteAllColumnsFound(const Connection& connection, std::string_view table);

 private:
  EngineSettings settings_;
  LossHandler on_loss_;
  std::map<std::string, std::unique_ptr<Connection>> connections_;
  struct FailedOpen {
    DatabaseError error;
    std::chrono::steady_clock::time_point at;
  };
  std::map<std::string, FailedOpen> failed_opens_;
  std::vector<std::pair<const Connection*, std::string>> all_columns_found_;
};

}  // namespace quorvane
