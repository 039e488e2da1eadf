/*
 * Opens a database on first use and hands the same session to every later caller, while block
 * ends, commits and the end of the run go to each open session in name order. Failed opens are
 * kept apart with their time, so that Connect can refuse quickly. A third map holds the original
 * course IDs lost to errors; both the writers' notes and a session's loss callback feed it.
 */
#include "database/DatabaseSessions.h"

namespace quorvane {

DatabaseSessions::DatabaseSessions(DatabaseSettings settings, DatabaseLossHandler on_loss)
    : settings_(settings), on_loss_(std::move(on_loss)) {}

DatabaseSessions::~DatabaseSessions() = default;

Session& DatabaseSessions::Connect(const std::string& database) {
  if (Session* session = Existing(database)) return *session;
  const auto now = settings_.clock->Now();
  if (const auto failed = failed_opens_.find(database); failed != failed_opens_.end()) {
    // With the default 5000 ms, a failure noted at 10 s is thrown again at 14.9 s, and a call at
    // 15 s opens anew.
    if (now - failed->second.at < settings_.reopen_delay) throw failed->second.error;
    failed_opens_.erase(failed);
  }
  try {
    std::unique_ptr<Engine> engine = OpenEngine(database);
    // The session keeps this callback, so the names are captured by value; the IDs are noted
    // before the handler runs.
    auto on_loss = [this, database, shown = Shown(database)](const Loss& loss) {
      for (const BlockRef& block : loss.blocks) {
        if (block.original_course) NoteNotStored(database, block.id);
      }
      if (on_loss_) on_loss_(shown, loss);
    };
    auto session = std::make_unique<Session>(std::move(engine), settings_.session, std::move(on_loss), *settings_.clock);
    // Map nodes do not move, so the returned reference survives later inserts.
    return *sessions_.emplace(database, std::move(session)).first->second;
  } catch (const DatabaseError& error) {
    const DatabaseError failed(error.Description(), error.Code(), DatabaseError::Kind::kCannotOpen);
    // The clock is read again because opening may itself take long: the delay counts from the
    // failure, not from the call.
    failed_opens_.insert_or_assign(database, FailedOpen{failed, settings_.clock->Now()});
    throw failed;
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

namespace quorvane {

std::uint64_t DatabaseSessions::RowsCommitted() const {
  std::uint64_t rows = 0;
  for (const auto& [name, session] : sessions_) rows += session->RowsCommitted();
  return rows;
}

std::string DatabaseSessions::Advice(const std::string&, const DatabaseError&) const { return {}; }

void DatabaseSessions::NoteNotStored(const std::string& database, std::string_view original_course_id) {
  auto ids = not_stored_.find(database);
  if (ids == not_stored_.end()) ids = not_stored_.emplace(database, std::set<std::string, std::less<>>{}).first;
  ids->second.emplace(original_course_id);
}

void DatabaseSessions::NoteStored(const std::string& database, std::string_view original_course_id) {
  const auto ids = not_stored_.find(database);
  if (ids == not_stored_.end()) return;
  // Erasing by iterator avoids building a string from the view.
  if (const auto id = ids->second.find(original_course_id); id != ids->second.end()) ids->second.erase(id);
}

bool DatabaseSessions::NotStoredByError(const std::string& database, std::string_view original_course_id) const {
  const auto ids = not_stored_.find(database);
  return ids != not_stored_.end() && ids->second.contains(original_course_id);
}

}  // namespace quorvane
