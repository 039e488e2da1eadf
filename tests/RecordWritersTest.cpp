#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "database/CourseDatabaseWriters.h"
#include "support/Recorders.h"
#include "support/SqliteFixture.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::CapturingChannel;
using testing::CreateCourseDatabase;
using testing::ExecSql;
using testing::QueryRows;
using testing::TempDir;
using Rows = std::vector<std::string>;

const char* const kOriginalRows = "SELECT * FROM [OriginalCourse] ORDER BY 1";
const char* const kCourseRows = "SELECT * FROM [Course] ORDER BY 1";
const char* const kModuleRows = "SELECT * FROM [ModuleNames] ORDER BY 1, 2";

class RecordWritersTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateCourseDatabase(database_); }

  // Writes through a fresh engine, committed at the end like a run.
  template <class Body>
  void WithWriters(Body body, EngineSettings settings = {}) {
    Engine engine(settings);
    CourseDatabaseWriters writers(engine, channel_);
    body(writers);
    engine.EndOfRun();
  }

  bool AddOriginal(const std::string& id, const std::string& name = "Name", int topics = 0, int actions = 0) {
    bool result = false;
    WithWriters([&](RecordWriters& w) { result = w.AddOriginalCourseRecord(database_, id, name, topics, actions); });
    return result;
  }
  bool AddCourse(const std::string& id, const std::string& parent, const std::string& name = "Course") {
    bool result = false;
    WithWriters([&](RecordWriters& w) {
      result = w.AddSubCourseRecord(database_, id, name, parent, "ON", "TEXT", "FULL", "OFF", "ON", "OFF");
    });
    return result;
  }
  bool AddModules(const std::string& id, const std::vector<std::string>& names) {
    bool result = false;
    WithWriters([&](RecordWriters& w) { result = w.AddModuleNameRecord(database_, id, names); });
    return result;
  }

  TempDir dir_;
  std::string database_ = dir_.Path("courses.db");
  CapturingChannel channel_;
};

TEST_F(RecordWritersTest, StoresEachRowOnceWithItsColumns) {
  for (int run = 0; run < 2; ++run) {
    EXPECT_TRUE(AddOriginal("OC1", "Original", 3, 2));
    EXPECT_TRUE(AddCourse("C1", "OC1", "First"));
    EXPECT_TRUE(AddModules("C1", {"Intro", "Basics", "Intro"}));
  }
  EXPECT_TRUE(channel_.texts.empty());
  EXPECT_EQ(QueryRows(database_, kOriginalRows), Rows{"OC1|Original|000|00"});
  EXPECT_EQ(QueryRows(database_, kCourseRows), Rows{"C1|First|OC1|OFF|ON|FULL|OFF|ON|TEXT"});
  EXPECT_EQ(QueryRows(database_, kModuleRows), (Rows{"C1|1|Intro", "C1|2|Basics", "C1|3|Intro"}));
}

TEST_F(RecordWritersTest, MissingParentsAreReportedAndNothingIsAdded) {
  ExecSql(database_, "INSERT INTO [OriginalCourse] VALUES ('OC0', 'x', NULL, NULL);"
                     "INSERT INTO [Course] ([CourseID], [Name], [OriginalCourseID]) VALUES ('C1', 'kept', 'OC0');");
  EXPECT_FALSE(AddCourse("C1", "NOPE"));
  EXPECT_FALSE(AddModules("C9", {}));
  EXPECT_EQ(channel_.texts, (Rows{"AddSubCourseRecord : The OriginalCourseID does not exist: NOPE",
                                  "AddModuleNameRecord : The CourseID does not exist: C9"}));
  EXPECT_EQ(QueryRows(database_, kCourseRows), Rows{"C1|kept|OC0|NULL|NULL|NULL|NULL|NULL|NULL"});
}

TEST_F(RecordWritersTest, ExistingRowsAreNeverChanged) {
  ExecSql(database_, "INSERT INTO [OriginalCourse] VALUES ('OC1', 'old', '0', NULL);"
                     "INSERT INTO [Course] ([CourseID], [Name], [OriginalCourseID]) VALUES ('C1', 'old', 'OC1');"
                     "INSERT INTO [ModuleNames] VALUES ('C1', 2, 'Other');");
  EXPECT_TRUE(AddOriginal("OC1", "new", 5, 5));
  EXPECT_TRUE(AddCourse("C1", "OC1", "new"));
  EXPECT_TRUE(AddModules("C1", {"Intro", "Basics", "Review"}));
  EXPECT_EQ(QueryRows(database_, kOriginalRows), Rows{"OC1|old|0|NULL"});
  EXPECT_EQ(QueryRows(database_, kCourseRows), Rows{"C1|old|OC1|NULL|NULL|NULL|NULL|NULL|NULL"});
  EXPECT_EQ(QueryRows(database_, kModuleRows), (Rows{"C1|1|Intro", "C1|2|Other", "C1|3|Review"}));
}

TEST_F(RecordWritersTest, EmptyTextsLeaveColumnsToTheTable) {
  const std::string with_defaults = dir_.Path("defaults.db");
  CreateCourseDatabase(with_defaults,
                       "CREATE TABLE [OriginalCourse] ([OriginalCourseID] TEXT, [Name] TEXT DEFAULT 'unnamed',"
                       " [BlankTopicStates] TEXT DEFAULT 'none', [BlankActionStates] TEXT, [Extra] INT DEFAULT 7);"
                       "CREATE TABLE [Course] ([CourseID] TEXT, [Name] TEXT, [OriginalCourseID] TEXT,"
                       " [RecommendedAssistantStatus] TEXT DEFAULT 'ON', [RecommendedAudioMode] TEXT,"
                       " [RecommendedFeedbackLevel] TEXT, [RecommendedPrePostStatus] TEXT,"
                       " [RecommendedQuizStatus] TEXT, [RecommendedToolbarDisplay] TEXT DEFAULT 'ICONS',"
                       " [Added] TEXT DEFAULT 'yes');"
                       "CREATE TABLE [ModuleNames] ([CourseID] TEXT, [ModuleNumber] SMALLINT, [Name] TEXT);");
  WithWriters([&](RecordWriters& w) {
    EXPECT_TRUE(w.AddOriginalCourseRecord(with_defaults, "A", "", 0, 3));
    EXPECT_TRUE(w.AddOriginalCourseRecord(with_defaults, "B", "b", -5, 0));
    EXPECT_TRUE(w.AddSubCourseRecord(with_defaults, "C", "c", "A", "", "", "", "", "", ""));
  });
  EXPECT_EQ(QueryRows(with_defaults, kOriginalRows), (Rows{"A|unnamed|none|000|7", "B|b|none|NULL|7"}));
  EXPECT_EQ(QueryRows(with_defaults, kCourseRows), Rows{"C|c|A|ON|NULL|NULL|NULL|NULL|ICONS|yes"});
}

TEST_F(RecordWritersTest, ValuesAreBoundNeverSpliced) {
  const std::string tricky = "O'Brien \"quoted\"; DROP TABLE [Course]; -- 100%";
  EXPECT_TRUE(AddOriginal(tricky, tricky));
  EXPECT_TRUE(AddCourse(tricky, tricky, tricky));
  EXPECT_TRUE(AddModules(tricky, {tricky}));
  EXPECT_TRUE(AddCourse(tricky, tricky, "second run finds it"));
  EXPECT_TRUE(channel_.texts.empty());
  EXPECT_EQ(QueryRows(database_, "SELECT [Name] FROM [Course]"), Rows{tricky});
  EXPECT_EQ(QueryRows(database_, "SELECT [Name] FROM [ModuleNames]"), Rows{tricky});
}

TEST_F(RecordWritersTest, Windows1252AndUtf8NamesAreOneRow) {
  EXPECT_TRUE(AddOriginal("Caf\xE9", "Caf\xE9"));
  EXPECT_TRUE(AddOriginal("Caf\xC3\xA9", "other"));
  EXPECT_TRUE(AddCourse("C1", "Caf\xC3\xA9"));
  EXPECT_EQ(QueryRows(database_, kOriginalRows), Rows{"Caf\xC3\xA9|Caf\xC3\xA9|NULL|NULL"});
  EXPECT_TRUE(channel_.texts.empty());
}

TEST_F(RecordWritersTest, ErrorAtTheThirdModuleKeepsTheFirstTwo) {
  ExecSql(database_, "CREATE TRIGGER no_bad BEFORE INSERT ON [ModuleNames] WHEN NEW.[Name] = 'bad'"
                     " BEGIN SELECT RAISE(ABORT, 'bad module name'); END;");
  EXPECT_TRUE(AddOriginal("OC1"));
  EXPECT_TRUE(AddCourse("C1", "OC1"));
  EXPECT_FALSE(AddModules("C1", {"one", "two", "bad", "four"}));
  EXPECT_EQ(channel_.texts, Rows{"bad module name"});
  EXPECT_EQ(QueryRows(database_, kModuleRows), (Rows{"C1|1|one", "C1|2|two"}));
}

TEST_F(RecordWritersTest, RowStoredMeanwhileCountsAsFound) {
  // A unique key that the writer does not look up by stands in for a row
  // that another program stored between the test and the store.
  ExecSql(database_, "CREATE UNIQUE INDEX course_name ON [Course] ([Name]);");
  EXPECT_TRUE(AddOriginal("OC1"));
  EXPECT_TRUE(AddCourse("C1", "OC1", "same"));
  EXPECT_TRUE(AddCourse("C2", "OC1", "same"));
  EXPECT_TRUE(channel_.texts.empty());
  EXPECT_EQ(QueryRows(database_, "SELECT [CourseID] FROM [Course]"), Rows{"C1"});
}

TEST_F(RecordWritersTest, EmptyKeyIsRefusedByTheDatabase) {
  EXPECT_FALSE(AddOriginal(""));
  ASSERT_EQ(channel_.texts.size(), 1u);
  EXPECT_EQ(channel_.texts[0], "NOT NULL constraint failed: OriginalCourse.OriginalCourseID");
}

TEST_F(RecordWritersTest, HugeCountsAreRefusedBeforeTheTextIsBuilt) {
  EXPECT_FALSE(AddOriginal("OC1", "n", 2147483647, 1));
  EXPECT_FALSE(AddOriginal("OC2", "n", 1, 2000000000));
  // SQLite's longest text (10^9 bytes) is the limit for the whole row.
  EXPECT_FALSE(AddOriginal("OC3", "n", 1000000000, 0));
  EXPECT_FALSE(AddOriginal("OC4", "n", 600000000, 600000000));
  EXPECT_EQ(channel_.texts,
            (Rows{"AddOriginalCourseRecord : Too many blank topic states for OriginalCourseID: OC1",
                  "AddOriginalCourseRecord : Too many blank action states for OriginalCourseID: OC2",
                  "AddOriginalCourseRecord : Too many blank topic states for OriginalCourseID: OC3",
                  "AddOriginalCourseRecord : Too many blank action states for OriginalCourseID: OC4"}));
  EXPECT_EQ(QueryRows(database_, "SELECT [OriginalCourseID] FROM [OriginalCourse]"), Rows{});
}

TEST_F(RecordWritersTest, ModuleNumbersStopAt32767) {
  EXPECT_TRUE(AddOriginal("OC1"));
  EXPECT_TRUE(AddCourse("C1", "OC1"));
  const std::vector<std::string> names(32770, "m");
  EXPECT_FALSE(AddModules("C1", names));
  EXPECT_EQ(channel_.texts, Rows{"AddModuleNameRecord : Too many modules for CourseID: C1"});
  EXPECT_EQ(QueryRows(database_, "SELECT count(*), max([ModuleNumber]) FROM [ModuleNames]"), Rows{"32767|32767"});
}

struct BrokenDatabase {
  const char* name;
  std::function<std::string(TempDir&)> make;  // returns the database path
  std::string text;                           // part of the first writer's text
};

TEST(RecordWritersErrorsTest, DatabaseErrorsAreWrittenAndTheWriterReturnsFalse) {
  const BrokenDatabase cases[] = {
      {"path names no file", [](TempDir& d) { return d.Path("missing.db"); },
       "Cannot open course database "},
      {"path names a directory", [](TempDir& d) { return d.Path(""); }, "Cannot open course database "},
      {"not a database", [](TempDir& d) { return d.Write("junk.db", std::string(4096, 'j')); },
       "file is not a database"},
      {"Access file",
       [](TempDir& d) { return d.Write("old.mdb", std::string("\0\1\0\0Standard Jet DB\0", 20) + std::string(4000, '\0')); },
       "old.mdb is a Microsoft Access (Jet) database; this format is not supported."},
      {"no tables", [](TempDir& d) { return d.Write("empty.db", ""); }, "no such table: OriginalCourse"},
      {"column missing",
       [](TempDir& d) {
         const std::string path = d.Path("partial.db");
         CreateCourseDatabase(path, "CREATE TABLE [OriginalCourse] ([OriginalCourseID] TEXT, [Name] TEXT);");
         return path;
       },
       "no such column: BlankTopicStates"},
  };
  for (const auto& [name, make, text] : cases) {
    TempDir dir;
    const std::string path = make(dir);
    CapturingChannel channel;
    Engine engine;
    CourseDatabaseWriters writers(engine, channel);
    EXPECT_FALSE(writers.AddOriginalCourseRecord(path, "OC1", "n", 1, 1)) << name;
    EXPECT_FALSE(writers.AddSubCourseRecord(path, "C1", "n", "OC1", "", "", "", "", "", "")) << name;
    EXPECT_FALSE(writers.AddModuleNameRecord(path, "C1", {"m"})) << name;
    engine.EndOfRun();
    ASSERT_EQ(channel.texts.size(), 3u) << name;
    EXPECT_NE(channel.texts[0].find(text), std::string::npos) << name << ": " << channel.texts[0];
  }
  TempDir dir;
  Engine engine;
  CapturingChannel channel;
  CourseDatabaseWriters(engine, channel).AddOriginalCourseRecord(dir.Path("missing.db"), "OC1", "n", 0, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("missing.db"))) << "no empty file is left behind";
}

TEST_F(RecordWritersTest, LockedDatabaseFailsAfterTheTimeoutThenRecovers) {
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(database_.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EngineSettings settings;
  settings.busy_timeout = std::chrono::milliseconds(100);
  Engine engine(settings);
  CourseDatabaseWriters writers(engine, channel_);
  EXPECT_FALSE(writers.AddOriginalCourseRecord(database_, "OC1", "n", 0, 0));
  EXPECT_EQ(channel_.texts, Rows{"database is locked"});
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_TRUE(writers.AddOriginalCourseRecord(database_, "OC1", "n", 0, 0));
  engine.EndOfRun();
  EXPECT_EQ(QueryRows(database_, "SELECT [OriginalCourseID] FROM [OriginalCourse]"), Rows{"OC1"});
}

TEST_F(RecordWritersTest, WaitingLoadGetsTurnsBetweenTheBatchesOfAnother) {
  using namespace std::chrono_literals;
  std::atomic<bool> second_done = false;
  std::atomic<int> first_stored = 0;
  // The first load goes on, batch after batch, for as long as the second runs.
  std::thread first([&] {
    CapturingChannel channel;
    Engine engine({.batch_duration = 20ms});
    CourseDatabaseWriters writers(engine, channel);
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    for (int n = 0; !second_done && std::chrono::steady_clock::now() < give_up; ++n) {
      if (writers.AddOriginalCourseRecord(database_, "A" + std::to_string(n), "", 0, 0)) ++first_stored;
      engine.EndOfBlock();
    }
    engine.EndOfRun();
  });
  while (first_stored == 0) std::this_thread::sleep_for(1ms);
  {
    Engine engine({.busy_timeout = 2s, .batch_duration = 20ms});
    CourseDatabaseWriters writers(engine, channel_);
    for (int n = 0; n < 100; ++n) {
      EXPECT_TRUE(writers.AddOriginalCourseRecord(database_, "B" + std::to_string(n), "", 0, 0));
      engine.EndOfBlock();
    }
    engine.EndOfRun();
  }
  second_done = true;
  first.join();
  EXPECT_EQ(channel_.texts, Rows{});
  EXPECT_EQ(QueryRows(database_, "SELECT count(*) FROM [OriginalCourse] WHERE [OriginalCourseID] LIKE 'B%'"),
            Rows{"100"});
}

}  // namespace
}  // namespace quorvane
