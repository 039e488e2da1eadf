/*
 * Turns libpq's failure reports into the program's DatabaseError and into answers about what went
 * wrong. Texts are built from the result's diagnostic fields, or from the connection when there is
 * no result, then flattened to one line and passed through ShownUri::Scrub. Decisions about
 * results rest on the five-character SQLSTATE, which does not vary with the server's language.
 * Connection advice has only the message text to go by, so it searches that for known phrases.
 */
#include "database/postgres/PostgresErrors.h"

#include <charconv>

#include "database/postgres/PostgresDatabase.h"

namespace quorvane {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// A missing result or field gives an empty view, which equals no SQLSTATE, so the predicates below
// answer false for a null result. The view points into `result` and must not outlive it.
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
  // Without both fields there is no structured error to assemble, so the result's whole message is
  // taken as it is.
  if (severity == nullptr || primary == nullptr) return Pq().PQresultErrorMessage(result);
  std::string message = std::string(severity) + ":  " + primary;
  if (const char* detail = Pq().PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL)) {
    message.append("\nDETAIL:  ").append(detail);
  }
  if (const char* hint = Pq().PQresultErrorField(result, PG_DIAG_MESSAGE_HINT)) message.append("\nHINT:  ").append(hint);
  return message;
}

}  // namespace

// Blank lines vanish and spacing inside a line stays: "ERROR:  a\n\n  HINT:  b\n" becomes "ERROR:
// a HINT:  b".
std::string OneLine(std::string_view message) {
  std::string line;
  while (!message.empty()) {
    const std::size_t end = message.find('\n');
    std::string_view part = message.substr(0, end);
    // On the last line `end` is npos, and npos + 1 would wrap to 0: nothing would be removed and
    // the loop would never end.
    message.remove_prefix(end == std::string_view::npos ? message.size() : end + 1);
    const std::size_t first = part.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) continue;
    part = part.substr(first, part.find_last_not_of(kWhiteSpace) - first + 1);
    if (!line.empty()) line.push_back(' ');
    line.append(part);
  }
  return line;
}

DatabaseError PostgresError(PGconn* conn, const PGresult* result, const ShownUri& shown) {
  std::string message = result != nullptr ? ServerMessage(result) : "";
  // A result can carry no text of its own; the connection's message then stands in for it.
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
  } else if (state == "25006") {  // read_only_sql_transaction
    kind = DatabaseError::Kind::kReadOnly;
  } else if (state == "42P01") {  // undefined_table
    kind = DatabaseError::Kind::kTableMissing;
  }
  // The code comes from one of two libpq enumerations, ExecStatusType with a result and
  // ConnStatusType without, so the same number can mean different things.
  const int code = result != nullptr ? static_cast<int>(Pq().PQresultStatus(result)) : static_cast<int>(Pq().PQstatus(conn));
  return DatabaseError(std::move(description), code, kind);
}

// The first match wins, so the order matters: `invalid sslmode value` holds both "sslmode" and
// "invalid", and gets the list of modes because that test comes before the general one. An empty
// answer means that there is no advice.
std::string PostgresConnectAdvice(std::string_view reason) {
  const auto says = [reason](std::string_view words) { return reason.find(words) != std::string_view::npos; };
  if (says("password authentication failed") || says("no password supplied") || says("authentication failed")) {
    return "Check the user and the password: in the URI, in PGPASSWORD or in the password file (~/.pgpass).";
  }
  if (says("sslmode")) {
    return "sslmode is one of disable, allow, prefer, require, verify-ca and verify-full.";
  }
  if (says("invalid") || says("missing \"=\"") || says("unrecognized")) {
    return "Correct the connection URI or string (man quorvane).";
  }
  if (says("no pg_hba.conf entry")) {
    return "The server lets this user in from nowhere here (pg_hba.conf): ask its administrator.";
  }
  if (says("database \"") && says("does not exist")) {
    return "Make the database (createdb), then its course tables (quorvane-createdb).";
  }
  if (says("Connection refused") || says("could not translate host name") || says("timeout expired") ||
      says("No route to host") || says("No such file or directory")) {
    return "Check that the server runs, and its host and port.";
  }
  return {};
}

bool IsReadOnlyPostgresError(const PGresult* result) { return SqlState(result) == "25006"; }

bool IsDiskFullPostgresError(const PGresult* result) { return SqlState(result) == "53100"; }

bool IsLockTimeoutPostgresError(const PGresult* result) { return SqlState(result) == "55P03"; }

std::optional<std::size_t> RefusedCopyLine(const PGresult* result) {
  const char* context = result != nullptr ? Pq().PQresultErrorField(result, PG_DIAG_CONTEXT) : nullptr;
  if (context == nullptr) return std::nullopt;
  // The COPY's own line of the context comes last, after those of a
  // trigger's function; a value it quotes comes after the line number.
  std::string_view text(context);
  if (const std::size_t last = text.rfind('\n'); last != std::string_view::npos) text.remove_prefix(last + 1);
  if (!text.starts_with("COPY ")) return std::nullopt;
  constexpr std::string_view kLine = ", line ";
  const std::size_t at = text.find(kLine);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t line = 0;
  const char* first = text.data() + at + kLine.size();
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), line);
  // A number too large for size_t is refused through `error`, and 0 because lines count from 1.
  if (error != std::errc() || end == first || line == 0) return std::nullopt;
  return line;
}

// Narrower than the kBusy kind of PostgresError: a lock timeout (55P03) is busy there but not
// transient here.
bool IsTransientPostgresError(const PGresult* result) {
  const std::string_view state = SqlState(result);
  return state == "40P01" || state == "40001";
}

}  // namespace quorvane
