// Loads that die or meet each other, through the built program: a database
// is never left half-written, and every row ends up there exactly once.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "CourseDatabaseSchema.h"
#include "support/LoadFiles.h"
#include "support/RunProgram.h"
#include "support/SqliteFixture.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::ChildProgram;
using testing::CourseRows;
using testing::IntegrityCheck;
using testing::QueryRows;
using testing::RunProgram;
using testing::TempDir;
using Lines = std::vector<std::string>;

// Modules of each generated course. A pair of blocks thus makes 2 + 3 = 5 rows: one original
// course, one course and three modules.
constexpr int kModules = 3;

// Nothing but whole blocks: every course with all its modules, no module
// without its course.
Lines HalfStoredBlocks(const std::string& database) {
  // The first SELECT finds courses with too few or too many modules, the second modules whose
  // course is absent. An empty result therefore means that courses and modules are all in whole
  // blocks.
  return QueryRows(database,
                   "SELECT [CourseID] FROM [Course] c WHERE (SELECT count(*) FROM [ModuleNames] m"
                   " WHERE m.[CourseID] = c.[CourseID]) <> " + std::to_string(kModules) +
                   " UNION ALL SELECT [CourseID] FROM [ModuleNames] WHERE [CourseID] NOT IN (SELECT [CourseID] FROM [Course])");
}

bool Reported(const std::string& err, const char* text) { return err.find(text) != std::string::npos; }

// Each block stores one row in OriginalCourse or Course, so the two counts add up to the blocks.
// Modules belong to their course's block and are not counted.
std::size_t StoredBlocks(const std::string& database) {
  return std::stoul(QueryRows(database, "SELECT (SELECT count(*) FROM [OriginalCourse]) + (SELECT count(*) FROM [Course])")
                        .at(0));
}

std::size_t BlocksFound(const std::string& err) {
  std::size_t found = 0;
  // Stepping on by one after a hit keeps find from returning the same place again. Both kinds of
  // block are counted, as both texts start with "Found ".
  for (std::size_t at = 0; (at = err.find("Found ", at)) != std::string::npos; ++at) ++found;
  return found;
}

// One database is loaded once without a break and supplies the expected rows. The other goes
// through five loads that are killed, with checks after each, and then one load that may finish.
TEST(CrashSafetyTest, LoadKilledAtRandomMomentsThenRerunHasTheRowsOfOneCleanRun) {
  TempDir dir;
  const std::string definitions = dir.Write("defs.txt", testing::CoursePairs(0, 15000, kModules));
  const std::string reference = dir.Path("reference.db");
  const std::string database = dir.Path("courses.db");
  for (const auto& path : {reference, database}) ASSERT_EQ(RunProgram(QUORVANE_CREATEDB_BINARY, {path}).exit_code, 0);

  // The time of the undisturbed load is the upper bound for the kills, so that they can fall
  // anywhere from the program's start to about its end.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(RunProgram(QUORVANE_BINARY, {definitions, reference}).exit_code, 0);
  const auto clean_run = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  const Lines clean = CourseRows(reference);
  // Checks the reference itself before anything is compared with it: 15000 pairs of 5 rows are
  // 75000.
  ASSERT_EQ(clean.size(), 15000u * (2 + kModules));
  // After a kill only some of the rows are there, so each is looked up by itself instead of
  // comparing whole lists.
  const std::set<std::string> clean_set(clean.begin(), clean.end());

  // QUORVANE_TEST_SEED reruns a failure with the moments it killed at.
  const char* const given_seed = std::getenv("QUORVANE_TEST_SEED");
  // A variable that is set but empty counts as not set; std::stoul would throw on it.
  const unsigned seed = given_seed != nullptr && *given_seed != '\0'
                            ? static_cast<unsigned>(std::stoul(given_seed))
                            : std::random_device()();
  std::cout << "seed " << seed << " (QUORVANE_TEST_SEED=" << seed << " reruns it)" << std::endl;
  SCOPED_TRACE("seed " + std::to_string(seed) + "; rerun with QUORVANE_TEST_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(0, clean_run.count());
  for (int kill = 0; kill < 5; ++kill) {
    // Counted before the load starts, as the database keeps the blocks of earlier rounds and the
    // check on texts below applies only if this load added some.
    const std::size_t stored_before = StoredBlocks(database);
    ChildProgram load(QUORVANE_BINARY, {definitions, database});
    const auto after = std::chrono::microseconds(moment(random));
    std::this_thread::sleep_for(after);
    load.Kill(SIGKILL);
    const auto killed = load.Wait();
    // The load may have finished before the signal reached it, so a normal exit is accepted as
    // well.
    EXPECT_TRUE(killed.signal == SIGKILL || killed.exit_code == 0) << killed.err.substr(0, 2000);
    SCOPED_TRACE("killed after " + std::to_string(after.count()) + " us");
    // SQLite undoes a transaction that was cut off when the database is next read, so from here on
    // only committed rows are seen.
    ASSERT_EQ(IntegrityCheck(database), "ok");
    EXPECT_EQ(HalfStoredBlocks(database), Lines{});
    for (const auto& row : CourseRows(database)) ASSERT_TRUE(clean_set.count(row)) << "stored wrongly: " << row;
    // Blocks are stored in file order, each load from the start of the
    // file, and texts go out before the rows they tell of are committed: a
    // load that stored blocks has written the texts of all of them.
    if (const std::size_t stored = StoredBlocks(database); stored > stored_before) {
      // The total is the right bound, not just the blocks added: if 400 were stored before and 900
      // are now, this load passed the first 400 again and owes at least 900 texts.
      EXPECT_GE(BlocksFound(killed.err), stored);
    }
  }
  const auto rerun = RunProgram(QUORVANE_BINARY, {definitions, database});
  EXPECT_EQ(rerun.exit_code, 0);
  // Blocks that the killed loads had already stored must not be reported as failed when the rerun
  // meets them again.
  EXPECT_FALSE(Reported(rerun.err, "FALSE")) << rerun.err.substr(0, 2000);
  // Vectors are compared, so the number of rows counts as well as their content.
  EXPECT_EQ(CourseRows(database), clean);
  EXPECT_EQ(IntegrityCheck(database), "ok");
}

// A database made without unique keys: only the loads themselves can keep a
// row from being stored twice.
constexpr char kSchemaWithoutKeys[] =
    "CREATE TABLE [OriginalCourse] ([OriginalCourseID] TEXT, [Name] TEXT, [BlankTopicStates] TEXT,"
    " [BlankActionStates] TEXT);"
    "CREATE TABLE [Course] ([CourseID] TEXT, [Name] TEXT, [OriginalCourseID] TEXT, [RecommendedAssistantStatus] TEXT,"
    " [RecommendedAudioMode] TEXT, [RecommendedFeedbackLevel] TEXT, [RecommendedPrePostStatus] TEXT,"
    " [RecommendedQuizStatus] TEXT, [RecommendedToolbarDisplay] TEXT);"
    "CREATE TABLE [ModuleNames] ([CourseID] TEXT, [ModuleNumber] INTEGER, [Name] TEXT);"
    "CREATE INDEX original_course_id ON [OriginalCourse] ([OriginalCourseID]);"
    "CREATE INDEX course_id ON [Course] ([CourseID]);"
    "CREATE INDEX module ON [ModuleNames] ([CourseID], [ModuleNumber]);";

// The files hold pairs 0 to 7999 and 4000 to 11999, so 4000 pairs are in both and either load may
// be the first to store them. Together they make 12000 different pairs.
TEST(CrashSafetyTest, TwoLoadsOfOverlappingFilesAtOnceStoreEveryRowOnce) {
  const std::pair<const char*, std::string> databases[] = {
      {"shipped schema", ""},
      {"schema without keys", kSchemaWithoutKeys},
      // Other programs may have switched the database to write-ahead logging.
      {"write-ahead log", std::string(kCourseDatabaseSchema) + "PRAGMA journal_mode=WAL;"},
  };
  for (const auto& [name, schema] : databases) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string first = dir.Write("first.txt", testing::CoursePairs(0, 8000, kModules));
    const std::string second = dir.Write("second.txt", testing::CoursePairs(4000, 8000, kModules));
    const std::string reference = dir.Path("reference.db");
    const std::string database = dir.Path("courses.db");
    testing::CreateCourseDatabase(reference, schema);
    testing::CreateCourseDatabase(database, schema);
    // The reference gets the same two files one after the other, so no load competes with another
    // there.
    for (const auto& file : {first, second}) ASSERT_EQ(RunProgram(QUORVANE_BINARY, {file, reference}).exit_code, 0);
    const Lines clean = CourseRows(reference);
    ASSERT_EQ(clean.size(), 12000u * (2 + kModules));

    // Both programs are started before either is waited for; otherwise the loads would not
    // overlap.
    ChildProgram load_first(QUORVANE_BINARY, {first, database});
    ChildProgram load_second(QUORVANE_BINARY, {second, database});
    for (auto* load : {&load_first, &load_second}) {
      const auto result = load->Wait();
      EXPECT_EQ(result.exit_code, 0);
      // Waiting for the other load's lock must stay invisible: no block may fail and no batch may
      // be reported as locked or rolled back.
      EXPECT_FALSE(Reported(result.err, "FALSE") || Reported(result.err, "locked") ||
                   Reported(result.err, "rolled back"))
          << result.err.substr(0, 2000);
      // 8000 pairs are 16000 blocks with one "Found ..." line each, so a single extra message
      // breaks the count. Blocks that the other load stored first are still reported as found.
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 16000);
    }
    // The two loads may store their rows in any interleaving, so this comparison relies on
    // CourseRows giving an order that does not depend on it.
    EXPECT_EQ(CourseRows(database), clean);
    EXPECT_EQ(IntegrityCheck(database), "ok");
  }
}

}  // namespace
}  // namespace quorvane
