// Loads that die or meet each other, through the built program: a database
// is never left half-written, and every row ends up there exactly once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <random>
#include <set>

#include "CourseDatabaseSchema.h"
#include "support/Await.h"
#include "support/FifoFeeder.h"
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

// Each load is killed once it has written its k-th text, k drawn at random
// from the texts of the file. It reads the file again and again from a
// FIFO, so that the kill finds it still at work, whatever the machine's
// speed: every kill lands while the load runs.
TEST(CrashSafetyTest, LoadKilledAtRandomMomentsThenRerunHasTheRowsOfOneCleanRun) {
  TempDir dir;
  constexpr int kPairs = 15000;
  const std::string text = testing::CoursePairs(0, kPairs, kModules);
  const std::string definitions = dir.Write("defs.txt", text);
  const std::string reference = dir.Path("reference.db");
  const std::string database = dir.Path("courses.db");
  for (const auto& path : {reference, database}) ASSERT_EQ(RunProgram(QUORVANE_CREATEDB_BINARY, {path}).exit_code, 0);

  ASSERT_EQ(RunProgram(QUORVANE_BINARY, {definitions, reference}).exit_code, 0);
  const Lines clean = CourseRows(reference);
  ASSERT_EQ(clean.size(), kPairs * (2u + kModules));
  const std::set<std::string> clean_set(clean.begin(), clean.end());

  // QUORVANE_TEST_SEED reruns a failure with the moments it killed at.
  const char* const given_seed = std::getenv("QUORVANE_TEST_SEED");
  const unsigned seed = given_seed != nullptr && *given_seed != '\0'
                            ? static_cast<unsigned>(std::stoul(given_seed))
                            : std::random_device()();
  std::cout << "seed " << seed << " (QUORVANE_TEST_SEED=" << seed << " reruns it)" << std::endl;
  SCOPED_TRACE("seed " + std::to_string(seed) + "; rerun with QUORVANE_TEST_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> moment(1, 2 * kPairs);  // a text of each block
  constexpr int kKills = 5;
  int landed_while_running = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    const std::size_t stored_before = StoredBlocks(database);
    const std::size_t after = moment(random);
    SCOPED_TRACE("killed after " + std::to_string(after) + " texts");
    testing::FifoFeeder feeder(dir.Path("defs.fifo"));
    feeder.FeedOverAndOver(text);
    ChildProgram load(QUORVANE_BINARY, {feeder.Path(), database});
    const bool reached = load.AwaitTexts(after);
    load.Kill(SIGKILL);
    const auto killed = load.Wait();
    feeder.Cut();
    EXPECT_TRUE(reached) << killed.err.substr(0, 2000);
    if (killed.signal == SIGKILL) ++landed_while_running;
    // A killed program's locks go with it (under Wine, once its server has seen it go).
    ASSERT_TRUE(testing::Await([&] { return testing::WriteLockFree(database); }));
    ASSERT_EQ(IntegrityCheck(database), "ok");
    EXPECT_EQ(testing::HalfStoredCourses(database, kModules), Lines{});
    for (const auto& row : CourseRows(database)) ASSERT_TRUE(clean_set.count(row)) << "stored wrongly: " << row;
    // Blocks are stored in file order, each load from the start of the
    // file, and texts go out before the rows they tell of are committed: a
    // load that stored blocks has written the texts of all of them.
    if (const std::size_t stored = StoredBlocks(database); stored > stored_before) {
      EXPECT_GE(BlocksFound(killed.err), stored);
    }
  }
  EXPECT_EQ(landed_while_running, kKills);
  const auto rerun = RunProgram(QUORVANE_BINARY, {definitions, database});
  EXPECT_EQ(rerun.exit_code, 0);
  EXPECT_FALSE(Reported(rerun.err, "FALSE")) << rerun.err.substr(0, 2000);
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

// Two loads of files that share 4000 pairs meet on each of those rows at
// the same moment: the rows come to both in steps, and each step waits
// until both loads wait for the database, which another program holds
// meanwhile; they then race for it. The loads read from FIFOs, so that
// where they meet is the test's, not the machine's speed.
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
    for (const auto& file : {first, second}) ASSERT_EQ(RunProgram(QUORVANE_BINARY, {file, reference}).exit_code, 0);
    const Lines clean = CourseRows(reference);
    ASSERT_EQ(clean.size(), 12000u * (2 + kModules));

    testing::FifoFeeder first_feed(dir.Path("first.fifo"));
    testing::FifoFeeder second_feed(dir.Path("second.fifo"));
    ChildProgram load_first(QUORVANE_BINARY, {first_feed.Path(), database});
    ChildProgram load_second(QUORVANE_BINARY, {second_feed.Path(), database});
    // The first file's own half, alone; the load then waits for more.
    first_feed.Feed(testing::CoursePairs(0, 4000, kModules));
    ASSERT_TRUE(load_first.AwaitTexts(8000));
    constexpr int kStep = 1000;
    for (int from = 4000; from < 8000; from += kStep) {
      SCOPED_TRACE("pairs from " + std::to_string(from));
      sqlite3* other = nullptr;
      ASSERT_EQ(sqlite3_open(database.c_str(), &other), SQLITE_OK);
      // After the commit that a load may still be ending.
      sqlite3_busy_timeout(other, static_cast<int>(std::chrono::milliseconds(testing::kHangBound).count()));
      ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
      first_feed.Feed(testing::CoursePairs(from, kStep, kModules));
      second_feed.Feed(testing::CoursePairs(from, kStep, kModules));
      // A load writes out its texts as it begins to wait for the database:
      // the step's first text tells that it waits.
      const std::size_t first_before = 2 * from;
      const std::size_t second_before = 2 * (from - 4000);
      EXPECT_TRUE(load_first.AwaitTexts(first_before + 1));
      EXPECT_TRUE(load_second.AwaitTexts(second_before + 1));
      sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(other);
      // Both have stored or found the step's rows, and wait for more input.
      ASSERT_TRUE(load_first.AwaitTexts(first_before + 2 * kStep));
      ASSERT_TRUE(load_second.AwaitTexts(second_before + 2 * kStep));
    }
    first_feed.Finish();
    second_feed.Feed(testing::CoursePairs(8000, 4000, kModules));
    second_feed.Finish();
    for (auto* load : {&load_first, &load_second}) {
      const auto result = load->Wait();
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_FALSE(Reported(result.err, "FALSE") || Reported(result.err, "locked") ||
                   Reported(result.err, "rolled back"))
          << result.err.substr(0, 2000);
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 16000);
    }
    EXPECT_EQ(CourseRows(database), clean);
    EXPECT_EQ(IntegrityCheck(database), "ok");
  }
}

}  // namespace
}  // namespace quorvane
