#include "database/sqlite/SqliteCreation.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace quorvane {
namespace {

#ifdef _WIN32
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_BINARY;  // no exec to keep it from
#else
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
#endif

struct DatabaseCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};

}  // namespace

std::string CreateSqliteDatabase(const std::string& path, std::string_view schema) {
  // O_EXCL makes "does not exist yet" and "create" one step, so an existing
  // database is never opened, let alone changed.
  const int fd = ::open(path.c_str(), kCreateFlags, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return path + " exists already; it is left unchanged.";
    return "cannot create " + path + ": " + std::strerror(errno);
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
    const std::string script = "BEGIN;\n" + std::string(schema) + "\nCOMMIT;";
    if (sqlite3_exec(db.get(), script.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      error = message != nullptr ? message : "unknown error";
      sqlite3_free(message);
    }
  }
  if (!error.empty()) {
    db.reset();
    ::unlink(path.c_str());
    return "cannot create the tables in " + path + ": " + error;
  }
  return {};
}

}  // namespace quorvane
