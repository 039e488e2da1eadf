// quorvane-createdb: makes a new, empty course database.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "CourseDatabaseSchema.h"
#include "PostgresCourseDatabaseSchema.h"
#include "common/OneLineText.h"
#include "common/StandardDescriptors.h"
#include "common/VersionText.h"
#include "database/PostgresSession.h"
#include "database/PostgresUri.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: quorvane-createdb DATABASE\n"
    "Creates DATABASE, a new SQLite course database holding the empty tables\n"
    "[OriginalCourse], [Course] and [ModuleNames]. An existing file is never touched.\n"
    "A DATABASE that is a PostgreSQL connection URI (postgresql://...) or\n"
    "connection string (host=... dbname=...) names a PostgreSQL database: the\n"
    "three tables are created in it, unless one of them exists there already.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "quorvane-createdb: %s\n", quorvane::OneLineText(message).c_str());
  return 1;
}

#ifdef _WIN32
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_BINARY;  // no exec to keep it from
#else
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
#endif

struct DatabaseCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};

int CreateSqliteDatabase(const std::string& path) {
  // O_EXCL makes "does not exist yet" and "create" one step, so an existing
  // database is never opened, let alone changed.
  const int fd = ::open(path.c_str(), kCreateFlags, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return Fail(path + " exists already; it is left unchanged.");
    return Fail("cannot create " + path + ": " + std::strerror(errno));
  }
  ::close(fd);
  // As the program opens it: a name that SQLite would read as a URI or an
  // in-memory database is a file in the current folder.
  const std::string name = path.starts_with(':') || path.starts_with("file:") ? "./" + path : path;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  std::unique_ptr<sqlite3, DatabaseCloser> db(raw);
  std::string error;
  if (rc != SQLITE_OK) {
    error = db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc);
  } else {
    char* message = nullptr;
    const std::string script = std::string("BEGIN;\n") + quorvane::kCourseDatabaseSchema + "\nCOMMIT;";
    if (sqlite3_exec(db.get(), script.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      error = message != nullptr ? message : "unknown error";
      sqlite3_free(message);
    }
  }
  if (!error.empty()) {
    db.reset();
    ::unlink(path.c_str());
    return Fail("cannot create the tables in " + path + ": " + error);
  }
  return 0;
}

// Taken for the transaction that creates the tables, so that runs at the
// same time on one database take turns: the first creates the tables, the
// others then find them. Without it the losers fail on a key of the catalog
// instead. Advisory locks are per database; the number is the program's own.
constexpr std::string_view kCreateTablesLock = "SELECT pg_advisory_xact_lock(7165142318620245873);\n";

// One transaction: all three tables or none. CREATE TABLE fails on a table
// that exists, so nothing that is there already is touched.
int CreatePostgresTables(const std::string& uri) {
  const quorvane::ShownUri shown(uri);
  quorvane::PgConnHandle conn;
  try {
    conn = quorvane::ConnectToPostgres(uri, shown);
  } catch (const quorvane::DatabaseError& error) {
    return Fail(error.Description());
  }
  const std::string script =
      "BEGIN;\n" + std::string(kCreateTablesLock) + quorvane::kPostgresCourseDatabaseSchema + "\nCOMMIT;";
  const quorvane::PgResultHandle result(quorvane::Pq().PQexec(conn.get(), script.c_str()));
  if (quorvane::Pq().PQresultStatus(result.get()) == PGRES_COMMAND_OK) return 0;
  const std::string reason = quorvane::PostgresError(conn.get(), result.get(), shown).Description();
  const char* state = quorvane::Pq().PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
  if (state != nullptr && std::string_view(state) == "42P07") {  // duplicate_table
    return Fail(shown.Text() + ": a table exists already (" + reason + "); the database is left unchanged.");
  }
  return Fail("cannot create the tables in " + shown.Text() + ": " + reason);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened, so that no file or socket becomes fd 0 to 2.
  if (!quorvane::OpenClosedStandardDescriptors()) return 1;
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage.data(), stdout);
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::fputs(quorvane::VersionText("quorvane-createdb").c_str(), stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '\0' || (argv[1][0] == '-' && argv[1][1] != '\0')) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  if (quorvane::IsPostgresUri(argv[1])) return CreatePostgresTables(argv[1]);
  return CreateSqliteDatabase(argv[1]);
}
