/*
 * Hands out one connection per database name, opened on first use as scratch SQLite, PostgreSQL or
 * SQLite. Failed opens are held back for the reopen delay, as repeated attempts could each wait.
 * Block ends and the end of the run go to every open connection. It also remembers on which
 * connection all columns of a table were found.
 */
#include "database/Engine.h"

#include "database/PostgresConnection.h"
#include "database/PostgresUri.h"
#include "database/SqliteConnection.h"

namespace quorvane {

Engine::Engine(EngineSettings settings, LossHandler on_loss)
    : settings_(settings), on_loss_(std::move(on_loss)) {}

Engine::~Engine() = default;

Connection& Engine::Connect(const std::string& database) {
  auto found = connections_.find(database);
  if (found != connections_.end()) return *found->second;
  // The loss handler names the database in its text: never with a password.
  const auto report_loss = [this, shown = ShownUri(database).Text()](const std::string& reason) {
    if (on_loss_) on_loss_(shown, reason);
  };
  const auto now = std::chrono::steady_clock::now();
  if (const auto failed = failed_opens_.find(database); failed != failed_opens_.end()) {
    if (now - failed->second.at < settings_.reopen_delay) throw failed->second.error;
    failed_opens_.erase(failed);
  }
  try {
    // A scratch schema wins over the name: when one is set, even a PostgreSQL URI opens the
    // scratch database.
    auto connection = !settings_.scratch_schema.empty() ? OpenScratchSqliteConnection(settings_, report_loss)
                      : IsPostgresUri(database)            ? OpenPostgresConnection(database, settings_, report_loss)
                                                           : OpenSqliteConnection(database, settings_, report_loss);
    return *connections_.emplace(database, std::move(connection)).first->second;
  } catch (const DatabaseError& error) {
    failed_opens_.insert_or_assign(database, FailedOpen{error, std::chrono::steady_clock::now()});
    throw;
  }
}

Connection* Engine::ExistingConnection(const std::string& database) const {
  const auto found = connections_.find(database);
  return found == connections_.end() ? nullptr : found->second.get();
}

bool Engine::EndOfBlock() {
  bool all_committed = true;
  // The call stands left of && on purpose: the other way round, the first failed commit would keep
  // the remaining connections from ending their block.
  for (auto& [name, connection] : connections_) all_committed = connection->EndOfBlock() && all_committed;
  return all_committed;
}

void Engine::EndOfRun() {
  for (auto& [name, connection] : connections_) connection->EndOfRun();
}

std::uint64_t Engine::LockedBatch(const std::string& database) const {
  const Connection* connection = ExistingConnection(database);
  // Asking never opens a database; a name without a connection gives 0.
  return connection == nullptr ? 0 : connection->LockedBatch();
}

bool Engine::AllColumnsFound(const Connection& connection, std::string_view table) const {
  // Both must match: the same table found on another connection does not count.
  for (const auto& [found_on, found_table] : all_columns_found_) {
    if (found_on == &connection && found_table == table) return true;
  }
  return false;
}

void Engine::NoteAllColumnsFound(const Connection& connection, std::string_view table) {
  if (!AllColumnsFound(connection, table)) all_columns_found_.emplace_back(&connection, table);
}

}  // namespace quorvane
