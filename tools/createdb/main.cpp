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
#include "QuorvaneVersion.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: quorvane-createdb DATABASE\n"
    "Creates DATABASE, a new SQLite course database holding the empty tables\n"
    "[OriginalCourse], [Course] and [ModuleNames]. An existing file is never touched.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "quorvane-createdb: %s\n", message.c_str());
  return 1;
}

struct DatabaseCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};

int CreateSqliteDatabase(const std::string& path) {
  // O_EXCL makes "does not exist yet" and "create" one step, so an existing
  // database is never opened, let alone changed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return Fail(path + " exists already; it is left unchanged.");
    return Fail("cannot create " + path + ": " + std::strerror(errno));
  }
  ::close(fd);
  const std::string name = path.front() == '/' ? path : "./" + path;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage.data(), stdout);
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("quorvane-createdb %s\n", quorvane::kVersion);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '\0' || (argv[1][0] == '-' && argv[1][1] != '\0')) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  return CreateSqliteDatabase(argv[1]);
}
