#include "database/postgres/PostgresSession.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

namespace quorvane {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::string_view SqlState(const PGresult* result) {
  const char* state = result != nullptr ? Pq().PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  return state != nullptr ? std::string_view(state) : std::string_view();
}

// The server's error as libpq shows it, less the cursor under the statement
// ("LINE 1: SELECT ... ^"): the statements are the program's, not the
// user's, and the display makes no sense on one line.
std::string ServerMessage(const PGresult* result) {
  const char* severity = Pq().PQresultErrorField(result, PG_DIAG_SEVERITY);
  const char* primary = Pq().PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  if (severity == nullptr || primary == nullptr) return Pq().PQresultErrorMessage(result);
  std::string message = std::string(severity) + ":  " + primary;
  if (const char* detail = Pq().PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL)) {
    message.append("\nDETAIL:  ").append(detail);
  }
  if (const char* hint = Pq().PQresultErrorField(result, PG_DIAG_MESSAGE_HINT)) message.append("\nHINT:  ").append(hint);
  return message;
}

}  // namespace

std::string OneLine(std::string_view message) {
  std::string line;
  while (!message.empty()) {
    const std::size_t end = message.find('\n');
    std::string_view part = message.substr(0, end);
    message.remove_prefix(end == std::string_view::npos ? message.size() : end + 1);
    const std::size_t first = part.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) continue;
    part = part.substr(first, part.find_last_not_of(kWhiteSpace) - first + 1);
    if (!line.empty()) line.push_back(' ');
    line.append(part);
  }
  return line;
}

namespace {

// The password file that libpq would read, when others than its owner may
// read it. libpq ignores such a file, but says so with a line of its own
// on standard error, outside the program's texts.
std::optional<std::string> PasswordFileOpenToOthers() {
#ifdef _WIN32
  // libpq checks no permissions on Windows, where the file lies in the
  // user's own folder: it reads whatever file there is.
  return std::nullopt;
#else
  std::string path;
  if (const char* named = std::getenv("PGPASSFILE"); named != nullptr && *named != '\0') {
    path = named;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    path = std::string(home) + "/.pgpass";
  } else {
    return std::nullopt;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) == 0) return std::nullopt;
  return path;
#endif
}

}  // namespace

PgConnHandle ConnectToPostgres(const std::string& uri, const ShownUri& shown) {
  const std::string timeout = std::to_string(kPostgresConnectTimeout.count());
  // libpq would ignore the file and print its warning: it is left out at
  // once, and the reason joins the text of a login that then fails.
  const std::optional<std::string> open_password_file = PasswordFileOpenToOthers();
  const char* const password_file = open_password_file ? "/nonexistent/quorvane-no-password-file" : nullptr;
  // Entries before dbname give way to the URI's own; those after it win.
  // Keepalives find a peer that vanished from the network while a load
  // waits for it.
  const std::string connection_text = LibPqConnectionText(uri);
  const char* const keywords[] = {"connect_timeout",  "fallback_application_name", "keepalives", "keepalives_idle",
                                  "keepalives_interval", "keepalives_count", "dbname", "client_encoding",
                                  password_file != nullptr ? "passfile" : nullptr, nullptr};
  const char* const values[] = {timeout.c_str(), "quorvane", "1", "5", "1", "3", connection_text.c_str(), "UTF8",
                                password_file, nullptr};
  PgConnHandle conn(Pq().PQconnectdbParams(keywords, values, /*expand_dbname=*/1));
  // Owned before it is checked: a failed connection is finished too.
  if (!conn) throw DatabaseError("Cannot open course database " + shown.Text() + ": out of memory", CONNECTION_BAD);
  if (Pq().PQstatus(conn.get()) != CONNECTION_OK) {
    std::string reason = shown.Scrub(OneLine(Pq().PQerrorMessage(conn.get())));
    if (open_password_file) {
      reason += " (the password file " + *open_password_file +
                " was not read: others than its owner may read it; chmod 0600 it)";
    }
    throw DatabaseError("Cannot open course database " + shown.Text() + ": " + reason, CONNECTION_BAD);
  }
  // Notices (a warning, a trigger's NOTICE) are the server's chatter, not
  // the program's texts: libpq would print them on standard error.
  Pq().PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
  return conn;
}

DatabaseError PostgresError(PGconn* conn, const PGresult* result, const ShownUri& shown) {
  std::string message = result != nullptr ? ServerMessage(result) : "";
  if (message.empty()) message = Pq().PQerrorMessage(conn);
  std::string description = shown.Scrub(OneLine(message));
  if (description.empty()) description = "The PostgreSQL server gave no reason.";
  const std::string_view state = SqlState(result);
  auto kind = DatabaseError::Kind::kGeneral;
  if (state == "23505") {  // unique_violation
    kind = DatabaseError::Kind::kUniqueViolation;
  } else if (state == "40P01" || state == "40001" || state == "55P03") {
    // deadlock_detected, serialization_failure, lock_not_available
    kind = DatabaseError::Kind::kBusy;
  }
  const int code = result != nullptr ? static_cast<int>(Pq().PQresultStatus(result)) : static_cast<int>(Pq().PQstatus(conn));
  return DatabaseError(std::move(description), code, kind);
}

bool IsReadOnlyPostgresError(const PGresult* result) { return SqlState(result) == "25006"; }

bool IsTransientPostgresError(const PGresult* result) {
  const std::string_view state = SqlState(result);
  return state == "40P01" || state == "40001";
}

}  // namespace quorvane
