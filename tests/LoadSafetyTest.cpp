// What a load promises beyond its rows: it survives being killed, it shares
// the database with other programs, and it leaves the file's settings alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/RunProgram.h"
#include "support/SqliteFixture.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::CreateCourseDatabase;
using testing::ExecSql;
using testing::QueryRows;
using testing::RunProgram;
using testing::TempDir;
using Rows = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// A definition file of `originals` original courses, each with `courses`
// courses of `modules` modules.
std::string Definitions(int originals, int courses, int modules) {
  std::string text;
  for (int o = 0; o < originals; ++o) {
    const std::string original = "OC" + std::to_string(o);
    text += "#NewOriginalCourse\nOriginalCourseID " + original + "\nOriginalCourseName \"Original " + original +
            "\"\nNoOfBlankTopicsStates 2\n#END\n";
    for (int c = 0; c < courses; ++c) {
      const std::string course = original + "-C" + std::to_string(c);
      text += "#NewCourse\nCourseID " + course + "\nCourseName \"Course " + course + "\"\nParentCourseID " +
              original + "\nAudioMode ON\nFeedbackLevel FULL\n";
      for (int m = 0; m < modules; ++m) text += "ModuleName \"Module " + std::to_string(m) + "\"\n";
      text += "#END\n";
    }
  }
  return text;
}

// Every row of the three tables, sorted, one text per row.
Rows AllRows(const std::string& database) {
  Rows rows;
  for (const char* query : {"SELECT 'O', * FROM [OriginalCourse] ORDER BY 2", "SELECT 'C', * FROM [Course] ORDER BY 2",
                            "SELECT 'M', * FROM [ModuleNames] ORDER BY 2, 3"}) {
    for (auto& row : QueryRows(database, query)) rows.push_back(std::move(row));
  }
  return rows;
}

// Starts quorvane on `definitions` and `database` with its output thrown away.
pid_t StartLoad(const std::string& definitions, const std::string& database) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execl(QUORVANE_BINARY, QUORVANE_BINARY, definitions.c_str(), database.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// The integrity check of a program that opens the database to write, as the
// next program after a killed run does: it rolls back what the run left.
std::string IntegrityCheck(const std::string& database) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) = values[0] != nullptr ? values[0] : "NULL";
          return 0;
        },
        &result, nullptr);
  }
  sqlite3_close(db);
  return result;
}

bool Running(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

TEST(LoadSafetyTest, KilledRunsLeaveADatabaseThatTheNextRunCompletes) {
  TempDir dir;
  const std::string definitions = dir.Write("defs.txt", Definitions(1000, 5, 20));
  const std::string clean = dir.Path("clean.db");
  const std::string killed = dir.Path("killed.db");
  CreateCourseDatabase(clean);
  CreateCourseDatabase(killed);
  ASSERT_EQ(RunProgram(QUORVANE_BINARY, {definitions, clean}).exit_code, 0);

  int killed_while_running = 0;
  for (const int milliseconds : {20, 80, 200, 400}) {
    const pid_t pid = StartLoad(definitions, killed);
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) ++killed_while_running;
    EXPECT_EQ(IntegrityCheck(killed), "ok") << "killed after " << milliseconds << " ms";
  }
  EXPECT_GT(killed_while_running, 0) << "every run ended before it was killed";

  const auto rerun = RunProgram(QUORVANE_BINARY, {definitions, killed});
  EXPECT_EQ(rerun.err.find("returned FALSE"), std::string::npos) << rerun.err.substr(0, 500);
  EXPECT_EQ(AllRows(killed), AllRows(clean));
}

TEST(LoadSafetyTest, AnotherProgramReadsAndWritesDuringALoad) {
  TempDir dir;
  const std::string definitions = dir.Write("defs.txt", Definitions(2000, 5, 20));
  const std::string database = dir.Path("courses.db");
  CreateCourseDatabase(database);

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 10000);
  const pid_t pid = StartLoad(definitions, database);
  Clock::duration longest_read{};
  int reads = 0;
  int written = 0;
  while (Running(pid)) {
    // Reading waits at most for one batch of the load (about a second).
    const auto asked = Clock::now();
    ASSERT_EQ(sqlite3_exec(other, "SELECT count(*) FROM [ModuleNames]", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(other);
    longest_read = std::max(longest_read, Clock::now() - asked);
    ++reads;
    // Writing whenever the write lock is free at the moment of asking.
    sqlite3_busy_timeout(other, 0);
    const int begun = sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(other, 10000);
    if (begun == SQLITE_OK) {
      const std::string insert =
          "INSERT INTO [OriginalCourse] ([OriginalCourseID]) VALUES ('OTHER" + std::to_string(written) + "')";
      ASSERT_EQ(sqlite3_exec(other, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
      ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
      ++written;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  sqlite3_close(other);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(reads, 1) << "the load ended before the other program got going";
  EXPECT_LT(longest_read, std::chrono::seconds(2));
  EXPECT_EQ(QueryRows(database, "SELECT count(*) FROM [OriginalCourse] WHERE [OriginalCourseID] LIKE 'OTHER%'"),
            Rows{std::to_string(written)});
  EXPECT_EQ(QueryRows(database, "SELECT (SELECT count(*) FROM [Course]), (SELECT count(*) FROM [ModuleNames])"),
            Rows{"10000|200000"});
}

TEST(LoadSafetyTest, TheDatabaseKeepsItsJournalModeAndSettings) {
  TempDir dir;
  const std::string definitions = dir.Write("defs.txt", Definitions(3, 2, 2));
  const std::string untouched = dir.Path("untouched.db");
  CreateCourseDatabase(untouched);
  for (const std::string mode : {"delete", "wal"}) {
    const std::string database = dir.Path(mode + ".db");
    CreateCourseDatabase(database);
    ExecSql(database, "PRAGMA journal_mode = " + mode);
    EXPECT_EQ(RunProgram(QUORVANE_BINARY, {definitions, database}).exit_code, 0);
    EXPECT_EQ(QueryRows(database, "PRAGMA journal_mode"), Rows{mode});
    EXPECT_EQ(QueryRows(database, "PRAGMA cache_size"), QueryRows(untouched, "PRAGMA cache_size")) << mode;
    EXPECT_EQ(QueryRows(database, "SELECT count(*) FROM [ModuleNames]"), Rows{"12"}) << mode;
  }
}

}  // namespace
}  // namespace quorvane
