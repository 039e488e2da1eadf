#include "database/DatabaseSessions.h"

namespace quorvane {

DatabaseSessions::DatabaseSessions(DatabaseSettings settings, DatabaseLossHandler on_loss)
    : settings_(settings), on_loss_(std::move(on_loss)) {}

DatabaseSessions::~DatabaseSessions() = default;

Session& DatabaseSessions::Connect(const std::string& database) {
  if (Session* session = Existing(database)) return *session;
  const auto now = settings_.clock->Now();
  if (const auto failed = failed_opens_.find(database); failed != failed_opens_.end()) {
    if (now - failed->second.at < settings_.reopen_delay) throw failed->second.error;
    failed_opens_.erase(failed);
  }
  try {
    std::unique_ptr<Engine> engine = OpenEngine(database);
    auto on_loss = [this, shown = Shown(database)](const Loss& loss) {
      if (on_loss_) on_loss_(shown, loss);
    };
    auto session = std::make_unique<Session>(std::move(engine), settings_.session, std::move(on_loss), *settings_.clock);
    return *sessions_.emplace(database, std::move(session)).first->second;
  } catch (const DatabaseError& error) {
    failed_opens_.insert_or_assign(database, FailedOpen{error, settings_.clock->Now()});
    throw;
  }
}

Session* DatabaseSessions::Existing(const std::string& database) const {
  const auto found = sessions_.find(database);
  return found == sessions_.end() ? nullptr : found->second.get();
}

void DatabaseSessions::EndOfBlock(const EndedBlock& block) {
  for (auto& [name, session] : sessions_) session->EndOfBlock(block);
}

void DatabaseSessions::CommitNow() {
  for (auto& [name, session] : sessions_) session->CommitNow();
}

void DatabaseSessions::EndOfRun() {
  for (auto& [name, session] : sessions_) session->EndOfRun();
}

}  // namespace quorvane
