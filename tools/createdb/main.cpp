// quorvane-createdb: makes a new, empty course database.
#include <cstdio>
#include <string>
#include <string_view>

#include "CourseDatabaseSchema.h"
#include "PostgresCourseDatabaseSchema.h"
#include "common/InformationText.h"
#include "common/OneLineText.h"
#include "common/StandardDescriptors.h"
#include "common/VersionText.h"
#include "database/odbc/OdbcConnectionString.h"
#include "database/postgres/PostgresCreation.h"
#include "database/postgres/PostgresUri.h"
#include "database/sqlite/SqliteCreation.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: quorvane-createdb DATABASE\n"
    "Creates DATABASE, a new SQLite course database holding the empty tables\n"
    "[OriginalCourse], [Course] and [ModuleNames]. An existing file is never\n"
    "touched. A DATABASE that is a PostgreSQL connection URI (postgresql://...)\n"
    "or connection string (host=... dbname=...) names a PostgreSQL database: the\n"
    "three tables are created in it, unless one of them exists there already.\n"
    "A database through ODBC (odbc:...) is refused: make its tables with its\n"
    "own tools.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 created, 1 not created (it exists already, or could not be\n"
    "made), 2 the arguments are wrong or DATABASE is reached through ODBC.\n"
#ifdef _WIN32
    "See manual\\quorvane-createdb.1.txt in the folder of this program.\n"
#else
    "See man quorvane-createdb.\n"
#endif
    ;

// Begins with a colon because the shown name of the database is put before it.
constexpr std::string_view kOdbcRefused =
    ": quorvane-createdb creates SQLite files and PostgreSQL databases, not databases reached through"
    " ODBC; nothing was created. Create the tables [OriginalCourse], [Course] and [ModuleNames] with"
    " the database's own tools (the SQLite schema, course-database.sql, shows their columns).";

}  // namespace

// Returns 0 only after a creation that reported no failure. The arguments are judged first and the
// kind of database next, so wrong arguments and ODBC names end with 2 before any creation is
// tried.
int main(int argc, char** argv) {
  // Before anything is opened, so that no file or socket becomes fd 0 to 2.
  if (!quorvane::OpenClosedStandardDescriptors()) return 1;
  // Both options count only as the sole argument: `--help x` has an argc of 3 and falls through to
  // the usage text on stderr, with status 2.
  if (argc == 2 && std::string_view(argv[1]) == "--help") return quorvane::WriteInformation("quorvane-createdb", kUsage);
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    return quorvane::WriteInformation("quorvane-createdb", quorvane::VersionText("quorvane-createdb"));
  }
  // argc is tested first, so argv[1] exists when its characters are read. An empty name and one
  // such as `-x` are refused, while a lone `-` passes as a name; a file whose name begins with a
  // dash can be given as `./-x`.
  if (argc != 2 || argv[1][0] == '\0' || (argv[1][0] == '-' && argv[1][1] != '\0')) {
    // fputs needs a terminating null. kUsage has one because it views a whole string literal,
    // which would not hold for a view of part of a text.
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  const std::string database = argv[1];
  // The load would take such a name for a database through ODBC, never for
  // a file: none is made, and the password stays hidden.
  if (quorvane::IsOdbcDatabase(database)) {
    std::fprintf(stderr, "quorvane-createdb: %s\n",
                 quorvane::OneLineText(quorvane::ShownOdbc(database).Text() + std::string(kOdbcRefused)).c_str());
    return 2;
  }
  // Names that IsPostgresDatabase does not recognise are taken for a SQLite file. Both functions
  // return an empty text on success and otherwise the reason, so one test below serves for the
  // two.
  const std::string failure =
      quorvane::IsPostgresDatabase(database)
          ? quorvane::CreatePostgresCourseTables(database, quorvane::kPostgresCourseDatabaseSchema)
          : quorvane::CreateSqliteDatabase(database, quorvane::kCourseDatabaseSchema);
  if (failure.empty()) return 0;
  std::fprintf(stderr, "quorvane-createdb: %s\n", quorvane::OneLineText(failure).c_str());
  return 1;
}
