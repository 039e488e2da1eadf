/*
 * Chooses the engine for a course database from its name alone or, for a file, from what the file
 * is. The same order of tests recurs throughout: an ODBC name first, then a PostgreSQL URI, and
 * whatever is left is taken as a file path, either Access or SQLite. One path opens databases for
 * a run under its settings, the other only to read, with nothing but a busy timeout. When opening
 * or a later step fails, the advice code sorts the name again to suggest a remedy that suits that
 * kind of database.
 */
#include "database/open/CourseDatabases.h"

#include <filesystem>
#include <system_error>

#include "database/jet/AccessFile.h"
#include "database/jet/JetEngine.h"
#include "database/odbc/OdbcConnectionString.h"
#include "database/odbc/OdbcEngine.h"
#include "database/postgres/PostgresDatabase.h"
#include "database/postgres/PostgresUri.h"
#include "database/sqlite/SqliteEngine.h"
#include "database/sqlite/SqliteFileChecks.h"

namespace quorvane {
namespace {

#ifdef _WIN32
// Windows opens Jet and ACE files through ODBC, as an "odbc:" name with the
// file as Dbq would: through the first of the Access drivers that is
// installed. Each text names the file.
std::unique_ptr<Engine> OpenAccessFileThroughOdbc(const std::string& path, AccessFormat format, bool to_read) {
  // The first driver that connects wins, so the order of the list is the order of preference. An
  // empty list goes straight to the error after the loop.
  for (const char* driver : AccessOdbcDrivers(format)) {
    try {
      return OpenOdbcEngine("odbc:Driver={" + std::string(driver) + "};Dbq=" + OdbcValue(path), to_read, path);
    } catch (const OdbcConnectError& error) {
      // Only a missing driver moves on to the next one. If an installed driver refuses the file,
      // its own error goes out with its type intact; trying further would end in the text about
      // missing drivers and hide the real reason.
      if (!error.DriverMissing(driver)) throw;
    }
  }
  throw DatabaseError(AccessDriverMissingText(path, format), 0);
}
#endif

}  // namespace

std::string ShownDatabase(const std::string& database) {
  return IsOdbcDatabase(database) ? ShownOdbc(database).Text() : ShownUri(database).Text();
}

std::string_view CourseDatabaseFileKind(std::string_view start) {
  // Callers read only kCourseDatabaseFileStart bytes (20), so the build stops if the Access check
  // ever comes to need more than that.
  static_assert(kCourseDatabaseFileStart >= kAccessFileStart);
  if (IsSqliteFileStart(start)) return "an SQLite database";
  switch (AccessFormatOfStart(start)) {
    case AccessFormat::kJet:
      return "a Microsoft Access (Jet) database";
    case AccessFormat::kAce:
      return "a Microsoft Access (ACE) database";
    case AccessFormat::kNone:
      break;
  }
  // Every result views a string literal or nothing, never `start`, so it stays valid after the
  // caller's buffer is gone.
  return {};
}

std::string CourseDatabases::Shown(const std::string& database) const { return ShownDatabase(database); }

std::string CourseDatabases::Advice(const std::string& database, const DatabaseError& error) const {
  const bool odbc = IsOdbcDatabase(database);
  // At most one of the two flags is true; when both are false, the name is a file path.
  const bool postgres = !odbc && IsPostgresDatabase(database);
  switch (error.GetKind()) {
    case DatabaseError::Kind::kCannotOpen: {
      if (postgres) return PostgresConnectAdvice(error.Description());
      if (odbc) return {};
      // A file: the engine's text says what it found, if anything.
      const std::filesystem::path path(database);
      // The overloads that take an error code don't throw, so a failing file system can't replace
      // the error being explained.
      std::error_code failed;
      if (std::filesystem::exists(path, failed)) {
        if (AccessFormatOf(database) != AccessFormat::kNone) return {};
        // This depends on the wording of the engine's text: without "unable to open" in it, or for
        // a folder, the general advice below is given.
        if (std::filesystem::is_regular_file(path, failed) &&
            error.Description().find("unable to open") != std::string::npos) {
          return "Check that you may read and write it and its folder.";
        }
        return "Give the path of a course database; quorvane-createdb makes a new one.";
      }
      // exists() also returns false when it can't tell, as in a folder that may not be searched;
      // only then is `failed` set, and claiming that the file is absent would be a guess.
      if (failed) return {};
      // A bare name such as "course.db" has an empty parent path and skips this; "data/course.db"
      // without a "data" folder gets this advice.
      if (const std::filesystem::path folder = path.parent_path();
          !folder.empty() && !std::filesystem::is_directory(folder, failed)) {
        return "Its folder " + folder.string() + " does not exist: give the right path.";
      }
      return "The file does not exist: quorvane-createdb " + database +
             " makes a new course database there, or give the path of one.";
    }
    case DatabaseError::Kind::kTableMissing:
      if (postgres) return "quorvane-createdb " + ShownDatabase(database) + " makes the course tables that are missing.";
      if (odbc) return "make the course tables in it (the schemas in share/quorvane/).";
      return "it is not a course database: quorvane-createdb makes a new one, or run share/quorvane/"
             "course-database.sql on this one.";
    case DatabaseError::Kind::kReadOnly:
      if (postgres || odbc) return {};
      return "the file, or its folder (where SQLite writes its journal), is not writable for you; fix the "
             "permissions.";
    default:
      return {};
  }
}

std::unique_ptr<Engine> CourseDatabases::OpenEngine(const std::string& database) {
  const DatabaseSettings& settings = Settings();
  // A scratch schema takes precedence over every kind of name: `database` isn't looked at.
  if (!settings.scratch_schema.empty()) return OpenScratchSqliteEngine(settings.scratch_schema, ScratchStore::kTemporaryFile);
  if (IsOdbcDatabase(database)) return OpenOdbcEngine(database);
  if (IsPostgresDatabase(database)) {
    return OpenPostgresEngine(database, settings.busy_timeout, {settings.reconnect_wait, settings.notice},
                              *settings.clock);
  }
  // This must follow the two tests above, since a connection string or URI is not a path.
  CheckCourseDatabaseFile(database);
  if (const AccessFormat format = AccessFormatOf(database); format != AccessFormat::kNone) {
#ifdef _WIN32
    return OpenAccessFileThroughOdbc(database, format, false);
#else
    // A dry run reads it; a load would have to write it.
    if (!settings.session.dry_run) throw DatabaseError(JetReadOnlyText(database), 0);
    return OpenJetEngine(database);
#endif
  }
  // A dry run leaves the database as it was, also a crashed writer's journal.
  if (settings.session.dry_run) CheckSqliteToRead(database);
  return OpenSqliteEngine(database, settings.busy_timeout, SqliteAccess::kReadWrite,
                          {.reader_notice_after = settings.reader_notice_after,
                           .reader_at_most = settings.reader_wait,
                           .lock_notice_after = settings.lock_notice_after,
                           .lock_at_most = settings.lock_wait,
                           .notice = settings.notice,
                           .flush_texts = settings.session.flush_texts,
                           .stop = settings.stop},
                          settings.turn_for_others, *settings.clock,
                          // A dry run's caller names the database and table itself.
                          settings.session.dry_run ? SqliteErrorTexts::kSqlitesAlone
                                                   : SqliteErrorTexts::kNamingTheDatabase);
}

std::unique_ptr<Engine> OpenCourseDatabaseToRead(const std::string& database,
                                                 std::chrono::milliseconds busy_timeout) {
  if (IsOdbcDatabase(database)) return OpenOdbcEngine(database, true);
  if (IsPostgresDatabase(database)) return OpenPostgresEngine(database, busy_timeout);
  CheckCourseDatabaseFile(database);
  if (const AccessFormat format = AccessFormatOf(database); format != AccessFormat::kNone) {
#ifdef _WIN32
    return OpenAccessFileThroughOdbc(database, format, true);
#else
    return OpenJetEngine(database);
#endif
  }
  // Unconditional here, whereas OpenEngine does it only for a dry run: this function never writes.
  CheckSqliteToRead(database);
  return OpenSqliteEngine(database, busy_timeout, SqliteAccess::kReadOnly);
}

}  // namespace quorvane
