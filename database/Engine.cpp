#include "database/Engine.h"

#include "database/SqliteConnection.h"

namespace quorvane {

Engine::Engine(EngineSettings settings, LossHandler on_loss)
    : settings_(settings), on_loss_(std::move(on_loss)) {}

Engine::~Engine() = default;

Connection& Engine::Connect(const std::string& database) {
  auto found = connections_.find(database);
  if (found != connections_.end()) return *found->second;
  const auto report_loss = [this, database](const std::string& reason) {
    if (on_loss_) on_loss_(database, reason);
  };
  auto connection = OpenSqliteConnection(database, settings_, report_loss);
  return *connections_.emplace(database, std::move(connection)).first->second;
}

bool Engine::EndOfBlock() {
  bool all_committed = true;
  for (auto& [name, connection] : connections_) all_committed = connection->EndOfBlock() && all_committed;
  return all_committed;
}

void Engine::EndOfRun() {
  for (auto& [name, connection] : connections_) connection->EndOfRun();
}

std::uint64_t Engine::LockedBatch(const std::string& database) const {
  const auto found = connections_.find(database);
  return found == connections_.end() ? 0 : found->second->LockedBatch();
}

bool Engine::AllColumnsFound(const Connection& connection, std::string_view table) const {
  for (const auto& [found_on, found_table] : all_columns_found_) {
    if (found_on == &connection && found_table == table) return true;
  }
  return false;
}

void Engine::NoteAllColumnsFound(const Connection& connection, std::string_view table) {
  if (!AllColumnsFound(connection, table)) all_columns_found_.emplace_back(&connection, table);
}

}  // namespace quorvane
