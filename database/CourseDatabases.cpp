/*
 * Keeps one open session per database, keyed by the exact text of its name, so two spellings of
 * one database get two sessions. Connect returns the session already open, or picks an engine from
 * the form of the name and wraps it in a new one. A failed open is remembered with its time, and
 * calls soon after get the same error. The remaining methods pass queue and commit work on to the
 * open sessions and open none themselves.
 */
#include "database/CourseDatabases.h"

#include "database/AccessFile.h"
#include "database/JetEngine.h"
#include "database/OdbcConnectionString.h"
#include "database/OdbcEngine.h"
#include "database/PostgresEngine.h"
#include "database/PostgresUri.h"
#include "database/SqliteEngine.h"

namespace quorvane {
std::string ShownDatabase(const std::string& database) {
  // A plain file name takes the ShownUri path too.
  return IsOdbcDatabase(database) ? ShownOdbc(database).Text() : ShownUri(database).Text();
}

CourseDatabases::CourseDatabases(DatabaseSettings settings,
                                 std::function<void(const std::string&, const Loss&)> on_loss)
    : settings_(settings), on_loss_(std::move(on_loss)) {}

CourseDatabases::~CourseDatabases() = default;

Session& CourseDatabases::Connect(const std::string& database) {
  if (Session* session = Existing(database)) return *session;
  const auto now = std::chrono::steady_clock::now();
  if (const auto failed = failed_opens_.find(database); failed != failed_opens_.end()) {
    // With a delay of 5000 ms, a call 4999 ms after the failure gets the stored error and one at
    // 5000 ms tries again. Rethrowing leaves the time as it was, so repeated calls don't prolong
    // the wait.
    if (now - failed->second.at < settings_.reopen_delay) throw failed->second.error;
    failed_opens_.erase(failed);
  }
  try {
    std::unique_ptr<Engine> engine;
    // The scratch schema is tested first, so it overrides every form of name; SQLite comes last
    // because it takes whatever the other tests leave.
    if (!settings_.scratch_schema.empty()) {
      engine = OpenScratchSqliteEngine(settings_.scratch_schema);
    } else if (IsOdbcDatabase(database)) {
      engine = OpenOdbcEngine(database);
    } else if (IsPostgresUri(database)) {
      engine = OpenPostgresEngine(database, settings_.busy_timeout);
    } else if (AccessFormatOf(database) != AccessFormat::kNone) {
      // A dry run reads it; a load would have to write it.
      if (!settings_.session.dry_run) throw DatabaseError(JetReadOnlyText(database), 0);
      engine = OpenJetEngine(database);
    } else {
      engine = OpenSqliteEngine(database, settings_.busy_timeout);
    }
    auto on_loss = [this, shown = ShownDatabase(database)](const Loss& loss) {
      if (on_loss_) on_loss_(shown, loss);
    };
    auto session = std::make_unique<Session>(std::move(engine), settings_.session, std::move(on_loss));
    return *sessions_.emplace(database, std::move(session)).first->second;
  } catch (const DatabaseError& error) {
    // The clock is read again here, since an attempt that itself took 5 seconds would otherwise
    // have used up the whole delay.
    failed_opens_.insert_or_assign(database, FailedOpen{error, std::chrono::steady_clock::now()});
    throw;
  }
}

Session* CourseDatabases::Existing(const std::string& database) const {
  const auto found = sessions_.find(database);
  return found == sessions_.end() ? nullptr : found->second.get();
}

bool CourseDatabases::Pending() const {
  for (const auto& [name, session] : sessions_) {
    if (session->Pending()) return true;
  }
  return false;
}

void CourseDatabases::Later(std::function<void()> action) {
  for (auto& [name, session] : sessions_) {
    // The first session with waiting blocks takes the action; with none waiting, it runs before
    // this call returns.
    if (session->Pending()) return session->Later(std::move(action));
  }
  action();
}

void CourseDatabases::FlushOthers(const Session& session) {
  for (auto& [name, other] : sessions_) {
    if (other.get() != &session) other->Flush();
  }
}

void CourseDatabases::EndOfBlock(const BlockRef& block) {
  for (auto& [name, session] : sessions_) session->EndOfBlock(block);
}

void CourseDatabases::CommitNow() {
  for (auto& [name, session] : sessions_) session->CommitNow();
}

void CourseDatabases::EndOfRun() {
  for (auto& [name, session] : sessions_) session->EndOfRun();
}

std::unique_ptr<Engine> OpenCourseDatabaseToRead(const std::string& database,
                                                 std::chrono::milliseconds busy_timeout) {
  // Unlike Connect, this keeps no session and remembers no failure: each call opens a new engine
  // that the caller owns.
  if (IsOdbcDatabase(database)) return OpenOdbcEngine(database, true);
  if (IsPostgresUri(database)) return OpenPostgresEngine(database, busy_timeout);
  if (AccessFormatOf(database) != AccessFormat::kNone) return OpenJetEngine(database);
  return OpenSqliteEngine(database, busy_timeout, SqliteAccess::kReadOnly);
}

}  // namespace quorvane
