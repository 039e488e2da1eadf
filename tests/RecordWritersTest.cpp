#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "database/CourseDatabaseWriters.h"
#include "database/CourseRecordSet.h"
#include "database/OriginalCourseRecordSet.h"
#include "database/open/CourseDatabases.h"
#include "database/Session.h"
#include "database/sqlite/SqliteEngine.h"
#include "support/Await.h"
#include "support/CourseArguments.h"
#include "support/ManualClock.h"
#include "support/Recorders.h"
#include "support/SqliteFixture.h"
#include "support/TempDir.h"
#include "support/TestDatabases.h"

namespace quorvane {
namespace {

using testing::AddSubCourse;
using testing::CapturingChannel;
using testing::CreateCourseDatabase;
using testing::ExecSql;
using testing::QueryRows;
using testing::TempDir;
using Rows = std::vector<std::string>;

const char* const kOriginalRows = R"(SELECT * FROM "OriginalCourse" ORDER BY 1)";
const char* const kCourseRows = R"(SELECT * FROM "Course" ORDER BY 1)";
const char* const kModuleRows = R"(SELECT * FROM "ModuleNames" ORDER BY 1, 2)";

// What differs between the engines: how a test makes a table refuse a row,
// and the texts that the engines give.
struct EngineSpecifics {
  const char* refuse_bad_module;  // makes "ModuleNames" refuse the name 'bad'
  const char* bad_module_text;
  const char* empty_key_text;
  const char* no_module_table_text;  // a part of it
  // SQLite's texts name the database they come from; the server's are its own.
  bool names_database;
  std::string Text(const std::string& database, const char* text) const {
    return names_database ? "Course database " + database + ": " + text : text;
  }
};

const EngineSpecifics& Specifics(testing::EngineKind kind) {
  static const EngineSpecifics kSqlite{
      R"(CREATE TRIGGER no_bad BEFORE INSERT ON "ModuleNames" WHEN NEW."Name" = 'bad')"
      " BEGIN SELECT RAISE(ABORT, 'bad module name'); END;",
      "bad module name", "NOT NULL constraint failed: OriginalCourse.OriginalCourseID", "no such table: ModuleNames",
      true};
  static const EngineSpecifics kPostgres{
      R"(ALTER TABLE "ModuleNames" ADD CONSTRAINT no_bad CHECK ("Name" <> 'bad'))",
      R"(ERROR:  new row for relation "ModuleNames" violates check constraint "no_bad")"
      R"( DETAIL:  Failing row contains (C1, 3, bad).)",
      R"(ERROR:  null value in column "OriginalCourseID" of relation "OriginalCourse" violates not-null constraint)"
      R"( DETAIL:  Failing row contains (null, Name, null, null).)",
      R"(relation "ModuleNames" does not exist)", false};
  return kind == testing::EngineKind::kSqlite ? kSqlite : kPostgres;
}

// The writers' texts of a test, and writers over a fresh engine for a part
// of it, committed at the end like a run.
class WithWritersFixture {
 protected:
  template <class Body>
  void WithWriters(Body body, DatabaseSettings settings = {}) {
    CourseDatabases databases(settings);
    CourseDatabaseWriters writers(databases, channel_);
    body(writers);
    databases.EndOfRun();
  }

  CapturingChannel channel_;
};

// Each case runs on a course database of each engine: both engines give the
// same rows and, where the database does not speak itself, the same texts.
class RecordWritersTest : public testing::BothEnginesTest, protected WithWritersFixture {
 protected:
  void SetUp() override {
    BothEnginesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    database_->CreateTables();
    name_ = database_->Name();
  }

  bool AddOriginal(const std::string& id, const std::string& name = "Name", int topics = 0, int actions = 0) {
    bool result = false;
    WithWriters([&](RecordWriters& w) { result = testing::AddOriginal(w, name_, id, name, topics, actions); });
    return result;
  }
  bool AddCourse(const std::string& id, const std::string& parent, const std::string& name = "Course") {
    bool result = false;
    WithWriters([&](RecordWriters& w) {
      result = testing::AddSubCourse(w, name_,
                                  {.id = id, .parent = parent, .name = name, .audio_mode = "ON",
                                   .toolbar_display = "TEXT", .feedback_level = "FULL", .assistant = "OFF",
                                   .quiz_status = "ON", .pre_post_status = "OFF"});
    });
    return result;
  }
  bool AddModules(const std::string& id, const std::vector<std::string>& names) {
    bool result = false;
    WithWriters([&](RecordWriters& w) { result = w.AddModuleNameRecord(name_, id, names); });
    return result;
  }
  Rows Query(const std::string& sql) const { return database_->Query(sql); }
  const EngineSpecifics& Specific() const { return Specifics(GetParam()); }

  std::string name_;
};
QUORVANE_ON_BOTH_ENGINES(RecordWritersTest);

TEST_P(RecordWritersTest, StoresEachRowOnceWithItsColumns) {
  for (int run = 0; run < 2; ++run) {
    EXPECT_TRUE(AddOriginal("OC1", "Original", 3, 2));
    EXPECT_TRUE(AddCourse("C1", "OC1", "First"));
    EXPECT_TRUE(AddModules("C1", {"Intro", "Basics", "Intro"}));
  }
  EXPECT_TRUE(channel_.texts.empty());
  EXPECT_EQ(Query(kOriginalRows), Rows{"OC1|Original|000|00"});
  EXPECT_EQ(Query(kCourseRows), Rows{"C1|First|OC1|OFF|ON|FULL|OFF|ON|TEXT"});
  EXPECT_EQ(Query(kModuleRows), (Rows{"C1|1|Intro", "C1|2|Basics", "C1|3|Intro"}));
}

// Every field of a course block lands in its own column: each holds a text
// that no other field holds, so that a swap of any two shows.
TEST_P(RecordWritersTest, EveryCourseFieldLandsInItsOwnColumn) {
  EXPECT_TRUE(AddOriginal("parent"));
  bool added = false;
  WithWriters([&](RecordWriters& w) {
    added = testing::AddSubCourse(w, name_,
                                  {.id = "id", .parent = "parent", .name = "name", .audio_mode = "audio",
                                   .toolbar_display = "toolbar", .feedback_level = "feedback",
                                   .assistant = "assistant", .quiz_status = "quiz", .pre_post_status = "prepost"});
  });
  EXPECT_TRUE(added);
  EXPECT_EQ(Query(R"(SELECT "CourseID", "Name", "OriginalCourseID", "RecommendedAssistantStatus",)"
                  R"( "RecommendedAudioMode", "RecommendedFeedbackLevel", "RecommendedPrePostStatus",)"
                  R"( "RecommendedQuizStatus", "RecommendedToolbarDisplay" FROM "Course")"),
            Rows{"id|name|parent|assistant|audio|feedback|prepost|quiz|toolbar"});
}

TEST_P(RecordWritersTest, MissingParentsAreReportedAndNothingIsAdded) {
  database_->Exec(R"(INSERT INTO "OriginalCourse" VALUES ('OC0', 'x', NULL, NULL);)"
                  R"(INSERT INTO "Course" ("CourseID", "Name", "OriginalCourseID") VALUES ('C1', 'kept', 'OC0');)");
  EXPECT_FALSE(AddCourse("C1", "NOPE"));
  EXPECT_FALSE(AddModules("C9", {}));
  EXPECT_EQ(channel_.texts, (Rows{"AddSubCourseRecord : The OriginalCourseID does not exist: NOPE",
                                  "AddModuleNameRecord : The CourseID does not exist: C9"}));
  EXPECT_EQ(Query(kCourseRows), Rows{"C1|kept|OC0|NULL|NULL|NULL|NULL|NULL|NULL"});
}

TEST_P(RecordWritersTest, ExistingRowsAreNeverChanged) {
  database_->Exec(R"(INSERT INTO "OriginalCourse" VALUES ('OC1', 'old', '0', NULL);)"
                  R"(INSERT INTO "Course" ("CourseID", "Name", "OriginalCourseID") VALUES ('C1', 'old', 'OC1');)"
                  R"(INSERT INTO "ModuleNames" VALUES ('C1', 2, 'Other');)");
  EXPECT_TRUE(AddOriginal("OC1", "new", 5, 5));
  EXPECT_TRUE(AddCourse("C1", "OC1", "new"));
  EXPECT_TRUE(AddModules("C1", {"Intro", "Basics", "Review"}));
  EXPECT_EQ(Query(kOriginalRows), Rows{"OC1|old|0|NULL"});
  EXPECT_EQ(Query(kCourseRows), Rows{"C1|old|OC1|NULL|NULL|NULL|NULL|NULL|NULL"});
  EXPECT_EQ(Query(kModuleRows), (Rows{"C1|1|Intro", "C1|2|Other", "C1|3|Review"}));
}

TEST_P(RecordWritersTest, EmptyTextsLeaveColumnsToTheTable) {
  const auto with_defaults = testing::MakeTestDatabase(GetParam(), dir_, "defaults.db");
  with_defaults->CreateTables(
      R"(CREATE TABLE "OriginalCourse" ("OriginalCourseID" TEXT, "Name" TEXT DEFAULT 'unnamed',)"
      R"( "BlankTopicStates" TEXT DEFAULT 'none', "BlankActionStates" TEXT, "Extra" INT DEFAULT 7);)"
      R"(CREATE TABLE "Course" ("CourseID" TEXT, "Name" TEXT, "OriginalCourseID" TEXT,)"
      R"( "RecommendedAssistantStatus" TEXT DEFAULT 'ON', "RecommendedAudioMode" TEXT,)"
      R"( "RecommendedFeedbackLevel" TEXT, "RecommendedPrePostStatus" TEXT,)"
      R"( "RecommendedQuizStatus" TEXT, "RecommendedToolbarDisplay" TEXT DEFAULT 'ICONS',)"
      R"( "Added" TEXT DEFAULT 'yes');)"
      R"(CREATE TABLE "ModuleNames" ("CourseID" TEXT, "ModuleNumber" SMALLINT, "Name" TEXT);)");
  const std::string& name = with_defaults->Name();
  WithWriters([&](RecordWriters& w) {
    EXPECT_TRUE(testing::AddOriginal(w, name, "A", "", 0, 3));
    EXPECT_TRUE(testing::AddOriginal(w, name, "B", "b", -5, 0));
    EXPECT_TRUE(AddSubCourse(w, name, {.id = "C", .parent = "A", .name = "c"}));
  });
  EXPECT_EQ(with_defaults->Query(kOriginalRows), (Rows{"A|unnamed|none|000|7", "B|b|none|NULL|7"}));
  EXPECT_EQ(with_defaults->Query(kCourseRows), Rows{"C|c|A|ON|NULL|NULL|NULL|NULL|ICONS|yes"});
}

TEST_P(RecordWritersTest, ValuesAreBoundNeverSpliced) {
  const std::string tricky = "O'Brien \"quoted\"; DROP TABLE [Course]; DROP TABLE \"Course\"; -- 100% $1 ?";
  EXPECT_TRUE(AddOriginal(tricky, tricky));
  EXPECT_TRUE(AddCourse(tricky, tricky, tricky));
  EXPECT_TRUE(AddModules(tricky, {tricky}));
  EXPECT_TRUE(AddCourse(tricky, tricky, "second run finds it"));
  EXPECT_TRUE(channel_.texts.empty());
  EXPECT_EQ(Query(R"(SELECT "Name" FROM "Course")"), Rows{tricky});
  EXPECT_EQ(Query(R"(SELECT "Name" FROM "ModuleNames")"), Rows{tricky});
}

TEST_P(RecordWritersTest, Windows1252AndUtf8NamesAreOneRow) {
  EXPECT_TRUE(AddOriginal("Caf\xE9", "Caf\xE9 \x80"));
  EXPECT_TRUE(AddOriginal("Caf\xC3\xA9", "other"));
  EXPECT_TRUE(AddCourse("C1", "Caf\xC3\xA9"));
  EXPECT_EQ(Query(kOriginalRows), Rows{"Caf\xC3\xA9|Caf\xC3\xA9 \xE2\x82\xAC|NULL|NULL"});
  EXPECT_TRUE(channel_.texts.empty());
}

TEST_P(RecordWritersTest, ErrorAtTheThirdModuleKeepsTheFirstTwo) {
  database_->Exec(Specific().refuse_bad_module);
  EXPECT_TRUE(AddOriginal("OC1"));
  EXPECT_TRUE(AddCourse("C1", "OC1"));
  EXPECT_FALSE(AddModules("C1", {"one", "two", "bad", "four"}));
  EXPECT_EQ(channel_.texts, Rows{Specific().Text(name_, Specific().bad_module_text)});
  EXPECT_EQ(Query(kModuleRows), (Rows{"C1|1|one", "C1|2|two"}));
}

TEST_P(RecordWritersTest, ErrorAfterRowsOfTheSameBlockKeepsThemAndTheRunGoesOn) {
  database_->Exec(R"(DROP TABLE "ModuleNames")");
  CourseDatabases databases;
  CourseDatabaseWriters writers(databases, channel_);
  // One block: its course is stored, then its modules meet an error.
  EXPECT_TRUE(testing::AddOriginal(writers, name_, "OC1", "n", 0, 0));
  EXPECT_TRUE(AddSubCourse(writers, name_, {.id = "C1", .parent = "OC1"}));
  EXPECT_FALSE(writers.AddModuleNameRecord(name_, "C1", {"m"}));
  databases.EndOfBlock({});
  EXPECT_TRUE(testing::AddOriginal(writers, name_, "OC2", "n", 0, 0));
  databases.EndOfRun();
  ASSERT_EQ(channel_.texts.size(), 1u);
  EXPECT_NE(channel_.texts[0].find(Specific().no_module_table_text), std::string::npos) << channel_.texts[0];
  EXPECT_EQ(Query(R"(SELECT "CourseID" FROM "Course")"), Rows{"C1"});
  EXPECT_EQ(Query(R"(SELECT "OriginalCourseID" FROM "OriginalCourse" ORDER BY 1)"), (Rows{"OC1", "OC2"}));
}

TEST_P(RecordWritersTest, DryRunSeesItsOwnRowsAndStoresNothing) {
  DatabaseSettings settings;
  settings.session.dry_run = true;
  WithWriters(
      [&](RecordWriters& w) {
        EXPECT_TRUE(testing::AddOriginal(w, name_, "OC1", "n", 0, 0));
        EXPECT_TRUE(AddSubCourse(w, name_, {.id = "C1", .parent = "OC1"}));
        EXPECT_TRUE(w.AddModuleNameRecord(name_, "C1", {"m"}));
      },
      settings);
  EXPECT_TRUE(channel_.texts.empty()) << (channel_.texts.empty() ? "" : channel_.texts[0]);
  EXPECT_EQ(Query(R"(SELECT count(*) FROM "OriginalCourse")"), Rows{"0"});
  EXPECT_EQ(Query(R"(SELECT count(*) FROM "ModuleNames")"), Rows{"0"});
}

TEST_P(RecordWritersTest, UniqueIndexOnOtherColumnsIsAnErrorNotAFoundRow) {
  // Only the row's own key finds it: a row refused by a unique index on its
  // name is not there, and the writer says why.
  database_->Exec(R"(CREATE UNIQUE INDEX original_name ON "OriginalCourse" ("Name");)"
                  R"(CREATE UNIQUE INDEX module_name ON "ModuleNames" ("CourseID", "Name");)");
  EXPECT_TRUE(AddOriginal("OC1", "same"));
  EXPECT_FALSE(AddOriginal("OC2", "same"));
  EXPECT_TRUE(AddCourse("C1", "OC1", "n"));
  EXPECT_FALSE(AddModules("C1", {"twice", "twice"}));
  ASSERT_EQ(channel_.texts.size(), 2u);
  for (const std::string& text : channel_.texts) {
    EXPECT_NE(text.find("NIQUE"), text.find("nique")) << "the engine's unique violation: " << text;
  }
  EXPECT_EQ(Query(R"(SELECT "OriginalCourseID" FROM "OriginalCourse")"), Rows{"OC1"});
  EXPECT_EQ(Query(kModuleRows), Rows{"C1|1|twice"});
}

TEST_P(RecordWritersTest, EmptyKeyIsRefusedByTheDatabase) {
  EXPECT_FALSE(AddOriginal(""));
  EXPECT_EQ(channel_.texts, Rows{Specific().Text(name_, Specific().empty_key_text)});
}

TEST_P(RecordWritersTest, HugeCountsAreRefusedBeforeTheTextIsBuilt) {
  EXPECT_FALSE(AddOriginal("OC1", "n", 2147483647, 1));
  EXPECT_FALSE(AddOriginal("OC2", "n", 1, 2000000000));
  EXPECT_EQ(channel_.texts,
            (Rows{"AddOriginalCourseRecord : Too many blank topic states for OriginalCourseID: OC1",
                  "AddOriginalCourseRecord : Too many blank action states for OriginalCourseID: OC2"}));
  EXPECT_EQ(Query(R"(SELECT "OriginalCourseID" FROM "OriginalCourse")"), Rows{});
}

TEST_P(RecordWritersTest, ModuleNumbersStopAt32767) {
  EXPECT_TRUE(AddOriginal("OC1"));
  EXPECT_TRUE(AddCourse("C1", "OC1"));
  const std::vector<std::string> names(32770, "m");
  EXPECT_FALSE(AddModules("C1", names));
  EXPECT_EQ(channel_.texts, Rows{"AddModuleNameRecord : Too many modules for CourseID: C1"});
  EXPECT_EQ(Query(R"(SELECT count(*), max("ModuleNumber") FROM "ModuleNames")"), Rows{"32767|32767"});
}

// Cases of the SQLite engine alone: its batches, its locks, its schema.
class SqliteRecordWritersTest : public ::testing::Test, protected WithWritersFixture {
 protected:
  void SetUp() override { CreateCourseDatabase(database_); }

  TempDir dir_;
  std::string database_ = dir_.Path("courses.db");
};

TEST_F(SqliteRecordWritersTest, CountsThatNoRowCouldHoldAreRefusedBeforeTheTextIsBuilt) {
  // SQLite's longest text is 10^9 bytes: one count beyond it, or two that
  // are beyond it together, can never be stored. A count up to it goes to
  // SQLite, whose own limit counts the rest of the row too.
  WithWriters([&](RecordWriters& w) {
    EXPECT_FALSE(testing::AddOriginal(w, database_, "OC3", "n", 1000000001, 0));
    EXPECT_FALSE(testing::AddOriginal(w, database_, "OC4", "n", 600000000, 600000000));
  });
  EXPECT_EQ(channel_.texts,
            (Rows{"AddOriginalCourseRecord : Too many blank topic states for OriginalCourseID: OC3",
                  "AddOriginalCourseRecord : Too many blank action states for OriginalCourseID: OC4"}));
  EXPECT_EQ(QueryRows(database_, "SELECT count(*) FROM [OriginalCourse]"), Rows{"0"});
}

TEST_F(SqliteRecordWritersTest, WaitingLoadGetsTurnsBetweenTheBatchesOfAnother) {
  using namespace std::chrono_literals;
  std::atomic<bool> second_done = false;
  std::atomic<int> first_stored = 0;
  // The first load goes on, batch after batch, for as long as the second
  // runs. Its blocks change nothing after the first, and it is of this
  // process, where no probe sees who holds the lock: the second sees no
  // progress of others while it waits, and its wait is bounded by time.
  std::thread first([&] {
    CapturingChannel channel;
    CourseDatabases databases({.session = {.lock_duration = 20ms}});
    CourseDatabaseWriters writers(databases, channel);
    while (!second_done) {
      if (testing::AddOriginal(writers, database_, "A", "", 0, 0)) ++first_stored;
      databases.EndOfBlock({});
    }
    databases.EndOfRun();
  });
  EXPECT_TRUE(testing::Await([&] { return first_stored > 0; }, 1ms));
  {
    // Each wait lasts at most what is left of one of the first load's 20 ms
    // batches and its commit, after which the first gives a turn; a load
    // that gave none would keep the second out for as long as it goes on,
    // which is until the second is done. Two seconds are room for a batch
    // and commit a hundred times slower, and short enough that the second,
    // which tries every millisecond, seldom slips into the moment between
    // the commit and the next batch of a load that gives no turn.
    CourseDatabases databases({.lock_wait = 2s, .session = {.lock_duration = 20ms}});
    CourseDatabaseWriters writers(databases, channel_);
    for (int n = 0; n < 100; ++n) {
      EXPECT_TRUE(testing::AddOriginal(writers, database_, "B" + std::to_string(n), "", 0, 0));
      databases.EndOfBlock({});
    }
    databases.EndOfRun();
  }
  second_done = true;
  first.join();
  EXPECT_EQ(channel_.texts, Rows{});
  EXPECT_EQ(QueryRows(database_, "SELECT count(*) FROM [OriginalCourse] WHERE [OriginalCourseID] LIKE 'B%'"),
            Rows{"100"});
}

// Hears the rows the writers find, each with the columns that differ.
class FoundRows final : public RowObserver {
 public:
  void RowAdded(CourseTable, const RowKey&) override {}
  void RowFound(CourseTable, const RowKey& key, std::span<const ColumnDifference> differences) override {
    std::string& found = rows.emplace_back(std::string(key.id) + "/" + std::to_string(key.module_number));
    for (const ColumnDifference& d : differences) found += " " + std::string(d.column) + "=" + d.stored + ">" + d.given;
  }
  void RowFailed(CourseTable, const RowKey&, const std::string&) override {}

  Rows rows;
};

// Every column but the key is compared with the value it was given, each
// named as the table names it; an empty given text is never written, so
// it differs from nothing.
TEST_F(SqliteRecordWritersTest, FoundRowsNameEveryColumnWhoseStoredValueDiffers) {
  ExecSql(database_,
          "INSERT INTO [OriginalCourse] VALUES ('OC1', 'on', '0', '00'), ('OC2', 'same', '00', NULL);"
          "INSERT INTO [Course] VALUES ('C1', 'cn', 'OC1', 'sa', 'sb', 'sc', 'sd', 'se', 'sf'),"
          " ('C2', 'same', 'OC1', NULL, NULL, NULL, NULL, NULL, NULL);"
          "INSERT INTO [ModuleNames] VALUES ('C1', 1, 'm1'), ('C1', 2, 'same');");
  FoundRows found;
  {
    CourseDatabases databases;
    CourseDatabaseWriters writers(databases, channel_, &found);
    EXPECT_TRUE(testing::AddOriginal(writers, database_, "OC1", "gn", 2, 1));
    EXPECT_TRUE(testing::AddOriginal(writers, database_, "OC2", "same", 2, 0));
    EXPECT_TRUE(AddSubCourse(writers, database_,
                             {.id = "C1", .parent = "OC2", .name = "gn", .audio_mode = "gb", .toolbar_display = "gf",
                              .feedback_level = "gc", .assistant = "ga", .quiz_status = "ge", .pre_post_status = "gd"}));
    EXPECT_TRUE(AddSubCourse(writers, database_, {.id = "C2", .parent = "OC1", .name = "same"}));
    EXPECT_TRUE(writers.AddModuleNameRecord(database_, "C1", {"g1", "same"}));
    databases.EndOfRun();
  }
  EXPECT_EQ(channel_.texts, Rows{});
  EXPECT_EQ(found.rows,
            (Rows{"OC1/0 [Name]=on>gn [BlankTopicStates]=0>00 [BlankActionStates]=00>0", "OC2/0",
                  "C1/0 [Name]=cn>gn [OriginalCourseID]=OC1>OC2 [RecommendedAssistantStatus]=sa>ga"
                  " [RecommendedAudioMode]=sb>gb [RecommendedFeedbackLevel]=sc>gc [RecommendedPrePostStatus]=sd>gd"
                  " [RecommendedQuizStatus]=se>ge [RecommendedToolbarDisplay]=sf>gf",
                  "C2/0", "C1/1 [Name]=m1>g1", "C1/2"}));
}

TEST_F(SqliteRecordWritersTest, RowWithAnEmptyIdIsNotFoundByItsId) {
  // Without keys the database takes a course without an ID; the module
  // writer's selection by the empty ID finds no course, as on a second run.
  const std::string keyless = dir_.Path("keyless.db");
  CreateCourseDatabase(keyless,
                       "CREATE TABLE [OriginalCourse] ([OriginalCourseID] TEXT, [Name] TEXT, [BlankTopicStates] TEXT,"
                       " [BlankActionStates] TEXT);"
                       "CREATE TABLE [Course] ([CourseID] TEXT, [Name] TEXT, [OriginalCourseID] TEXT,"
                       " [RecommendedAssistantStatus] TEXT, [RecommendedAudioMode] TEXT,"
                       " [RecommendedFeedbackLevel] TEXT, [RecommendedPrePostStatus] TEXT,"
                       " [RecommendedQuizStatus] TEXT, [RecommendedToolbarDisplay] TEXT);"
                       "CREATE TABLE [ModuleNames] ([CourseID] TEXT, [ModuleNumber] SMALLINT, [Name] TEXT);");
  for (int run = 0; run < 2; ++run) {
    WithWriters([&](RecordWriters& w) {
      EXPECT_TRUE(testing::AddOriginal(w, keyless, "", "no ID", 0, 0));
      EXPECT_FALSE(AddSubCourse(w, keyless, {.id = "C1", .parent = ""}));
      EXPECT_TRUE(testing::AddOriginal(w, keyless, "OC1", "n", 0, 0));
      EXPECT_TRUE(AddSubCourse(w, keyless, {.id = "", .parent = "OC1", .name = "no ID"}));
      EXPECT_FALSE(w.AddModuleNameRecord(keyless, "", {"m"}));
    });
  }
  EXPECT_EQ(channel_.texts, (Rows{"AddSubCourseRecord : The OriginalCourseID does not exist: ",
                                  "AddModuleNameRecord : The CourseID does not exist: ",
                                  "AddSubCourseRecord : The OriginalCourseID does not exist: ",
                                  "AddModuleNameRecord : The CourseID does not exist: "}));
  EXPECT_EQ(QueryRows(keyless, "SELECT count(*) FROM [ModuleNames]"), Rows{"0"});
}

TEST_F(SqliteRecordWritersTest, MissingColumnFailsEvenWhereTheRowIsThere) {
  const std::string partial = dir_.Path("partial.db");
  CreateCourseDatabase(partial,
                       "CREATE TABLE [OriginalCourse] ([OriginalCourseID] TEXT, [Name] TEXT, [BlankTopicStates] TEXT);"
                       "INSERT INTO [OriginalCourse] VALUES ('OC1', 'n', NULL);");
  WithWriters([&](RecordWriters& w) {
    for (const char* id : {"OC1", "OC1", "OC2"}) EXPECT_FALSE(testing::AddOriginal(w, partial, id, "n", 0, 0)) << id;
  });
  EXPECT_EQ(channel_.texts, Rows(3, "Course database " + partial + ": no such column: BlankActionStates"));
}

TEST_F(SqliteRecordWritersTest, RowsSeenInABatchAreLookedUpAgainAfterIt) {
  // Each block is committed at once, so another program may change the
  // database between blocks.
  DatabaseSettings settings;
  settings.session.lock_duration = std::chrono::milliseconds(0);
  CourseDatabases databases(settings);
  CourseDatabaseWriters writers(databases, channel_);
  EXPECT_TRUE(testing::AddOriginal(writers, database_, "OC1", "n", 0, 0));
  EXPECT_TRUE(AddSubCourse(writers, database_, {.id = "C1", .parent = "OC1"}));
  databases.EndOfBlock({});
  ExecSql(database_, "DELETE FROM [Course]; DELETE FROM [OriginalCourse];");
  EXPECT_FALSE(writers.AddModuleNameRecord(database_, "C1", {"m"}));
  EXPECT_FALSE(AddSubCourse(writers, database_, {.id = "C2", .parent = "OC1"}));
  databases.EndOfRun();
  EXPECT_EQ(channel_.texts, (Rows{"AddModuleNameRecord : The CourseID does not exist: C1",
                                  "AddSubCourseRecord : The OriginalCourseID does not exist: OC1"}));
  EXPECT_EQ(QueryRows(database_, "SELECT count(*) FROM [Course]"), Rows{"0"});
}

TEST_F(SqliteRecordWritersTest, ABatchHoldsTheWriteLockUntilABlockEndsAfterItsDuration) {
  // The batch's first block must end within the batch's duration for the
  // test to see the batch go on: on a machine too busy for that, the next
  // round gives the batch twice as long, until one does.
  for (auto duration = std::chrono::milliseconds(500);; duration *= 2) {
    ASSERT_LT(duration, testing::kHangBound) << "no block ended within a batch's duration";
    SCOPED_TRACE("a batch of " + std::to_string(duration.count()) + " ms");
    const std::string database = dir_.Path("batch-" + std::to_string(duration.count()) + ".db");
    CreateCourseDatabase(database);
    DatabaseSettings settings;
    settings.session.lock_duration = duration;
    CourseDatabases databases(settings);
    CourseDatabaseWriters writers(databases, channel_);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &other), SQLITE_OK);
    const auto other_may_write = [&] {
      if (sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
      sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
      return true;
    };
    // The batch begins after `before` and its first block ends at `ended`.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(testing::AddOriginal(writers, database, "OC1", "n", 0, 0));
    databases.EndOfBlock({});
    const auto ended = std::chrono::steady_clock::now();
    if (ended - before >= duration) {
      sqlite3_close(other);
      databases.EndOfRun();
      continue;
    }
    EXPECT_FALSE(other_may_write());
    std::this_thread::sleep_until(ended + duration);
    EXPECT_TRUE(testing::AddOriginal(writers, database, "OC2", "n", 0, 0));
    EXPECT_FALSE(other_may_write());
    databases.EndOfBlock({});
    EXPECT_TRUE(other_may_write());
    EXPECT_EQ(QueryRows(database, "SELECT count(*) FROM [OriginalCourse]"), Rows{"2"});
    sqlite3_close(other);
    databases.EndOfRun();
    break;
  }
}

TEST_F(SqliteRecordWritersTest, RowsTheDatabaseRolledBackAreNotTakenAsThere) {
  // RAISE(ROLLBACK) stands in for a rollback the engine makes on its own,
  // as after a full disk: the whole batch goes, the original course too.
  ExecSql(database_, "CREATE TRIGGER boom BEFORE INSERT ON [Course] WHEN NEW.[Name] = 'boom'"
                     " BEGIN SELECT RAISE(ROLLBACK, 'disk went away'); END;");
  Rows losses;
  CourseDatabases databases({}, [&](const std::string&, const Loss& loss) { losses.push_back(loss.reason); });
  CourseDatabaseWriters writers(databases, channel_);
  EXPECT_TRUE(testing::AddOriginal(writers, database_, "OC1", "n", 0, 0));
  databases.EndOfBlock({true, 1, "OC1"});
  EXPECT_FALSE(AddSubCourse(writers, database_, {.id = "C0", .parent = "OC1", .name = "boom"}));
  databases.EndOfBlock({false, 4, "C0"});
  EXPECT_FALSE(AddSubCourse(writers, database_, {.id = "C1", .parent = "OC1"}));
  databases.EndOfRun();
  const std::string text = "Course database " + database_ + ": disk went away";
  EXPECT_EQ(losses, Rows{text});
  // The original course is missing because of the error, not the file.
  EXPECT_EQ(channel_.texts,
            (Rows{text, "AddSubCourseRecord : The OriginalCourseID was not stored because of an error: OC1"}));
  EXPECT_EQ(QueryRows(database_, "SELECT count(*) FROM [Course]"), Rows{"0"});
}

// Once the wait for the lock is used up, every writer of the rest of the run
// fails at once, also once the lock has gone. (A load explains it once, in
// a text that names the database: StoreStage.)
TEST_F(SqliteRecordWritersTest, LockedDatabaseFailsTheRestOfTheRunOnceTheWaitIsUsedUp) {
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(database_.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  testing::ManualClock clock;
  DatabaseSettings settings;
  settings.lock_wait = std::chrono::milliseconds(100);
  settings.clock = &clock;
  CourseDatabases databases(settings);
  CourseDatabaseWriters writers(databases, channel_);
  EXPECT_FALSE(testing::AddOriginal(writers, database_, "OC1", "n", 0, 0));
  clock.TakeSleeps();
  EXPECT_FALSE(AddSubCourse(writers, database_, {.id = "C1", .parent = "OC1"}));
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_FALSE(testing::AddOriginal(writers, database_, "OC2", "n", 0, 0));
  databases.EndOfRun();
  EXPECT_EQ(clock.TakeSleeps(), std::vector<Clock::Duration>{}) << "the later writers fail at once";
  EXPECT_EQ(channel_.texts, Rows(3, "another program has held the lock for 100 ms"));
  EXPECT_EQ(QueryRows(database_, "SELECT count(*) FROM [OriginalCourse]"), Rows{"0"});
}

struct BrokenDatabase {
  const char* name;
  std::function<std::string(TempDir&)> make;  // returns the database path
  std::string text;                           // part of the first writer's text; {db} the path
};

TEST(RecordWritersErrorsTest, DatabaseErrorsAreWrittenAndTheWriterReturnsFalse) {
  const BrokenDatabase cases[] = {
      {"path names no file", [](TempDir& d) { return d.Path("missing.db"); },
       "Cannot open course database "},
      {"path names a directory", [](TempDir& d) { return d.Path(""); }, "Cannot open course database "},
      // A file of that name in the current folder, not SQLite's in-memory database.
      {"path that SQLite would read as in-memory", [](TempDir&) { return std::string(":memory:"); },
       "Cannot open course database :memory:: unable to open database file"},
      {"not a database", [](TempDir& d) { return d.Write("junk.db", std::string(4096, 'j')); },
       "file is not a database"},
      {"tables damaged",
       [](TempDir& d) {
         // The schema on the first page is whole; the tables' pages after it are not.
         const std::string path = d.Path("damaged.db");
         CreateCourseDatabase(path);
         std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
         file.seekp(4096);
         file << std::string(3 * 4096, 'x');
         return path;
       },
       "Course database {db}: database disk image is malformed"},
      {"Access file",
       [](TempDir& d) { return d.Write("old.mdb", std::string("\0\1\0\0Standard Jet DB\0", 20) + std::string(4000, '\0')); },
#ifdef _WIN32
       // Through ODBC, where no Access driver is installed (as under Wine).
       "old.mdb: neither ODBC driver \"Microsoft Access Driver (*.mdb)\" nor \"Microsoft Access Driver (*.mdb, "
       "*.accdb)\" is installed; a 64-bit program needs the 64-bit Access Database Engine"},
#else
       "old.mdb is a Microsoft Access (Jet) database; Jet databases are read-only here. quorvane-export"},
#endif
      {"empty file", [](TempDir& d) { return d.Write("empty.db", ""); },
       "empty.db: the file is empty, not a course database"},
      {"no tables",
       [](TempDir& d) {
         const std::string path = d.Path("other.db");
         CreateCourseDatabase(path, "CREATE TABLE [Other] ([x] TEXT);");
         return path;
       },
       "no such table: OriginalCourse"},
      {"column missing",
       [](TempDir& d) {
         const std::string path = d.Path("partial.db");
         CreateCourseDatabase(path, "CREATE TABLE [OriginalCourse] ([OriginalCourseID] TEXT, [Name] TEXT);");
         return path;
       },
       "Course database {db}: no such column: BlankTopicStates"},
  };
  for (const auto& [name, make, text] : cases) {
    TempDir dir;
    const std::string path = make(dir);
    CapturingChannel channel;
    CourseDatabases databases;
    CourseDatabaseWriters writers(databases, channel);
    EXPECT_FALSE(testing::AddOriginal(writers, path, "OC1", "n", 1, 1)) << name;
    EXPECT_FALSE(AddSubCourse(writers, path, {.id = "C1", .parent = "OC1"})) << name;
    // The course's own error said why its modules are not stored.
    EXPECT_FALSE(writers.AddModuleNameRecord(path, "C1", {"m"})) << name;
    ASSERT_EQ(channel.texts.size(), 2u) << name;
    EXPECT_FALSE(writers.AddModuleNameRecord(path, "C2", {"m"})) << name;
    databases.EndOfRun();
    ASSERT_EQ(channel.texts.size(), 3u) << name;
    std::string part = text;
    if (const auto at = part.find("{db}"); at != std::string::npos) part.replace(at, 4, path);
    EXPECT_NE(channel.texts[0].find(part), std::string::npos) << name << ": " << channel.texts[0];
  }
  TempDir dir;
  CourseDatabases databases;
  CapturingChannel channel;
  CourseDatabaseWriters writers(databases, channel);
  testing::AddOriginal(writers, dir.Path("missing.db"), "OC1", "n", 0, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("missing.db"))) << "no empty file is left behind";
}

// An engine whose connection breaks at the insert numbered `break_at`: the
// transaction and its rows are gone, as a server killed mid-load leaves them.
class BreakingEngine final : public Engine {
 public:
  explicit BreakingEngine(int break_at) : break_at_(break_at) {}
  std::size_t Select(const Statement&, std::span<const Parameter>, std::vector<ColumnText>&) override { return 0; }
  std::unique_ptr<RowCursor> Scan(const Statement&, std::span<const Parameter>) override { return nullptr; }
  void Insert(const Statement&, std::span<const Parameter>) override {
    if (++inserts_ == break_at_) throw DatabaseError("connection killed", 0, DatabaseError::Kind::kTransactionLost);
  }
  void Begin() override {}
  CommitOutcome Commit(bool) override { return {}; }
  void Rollback() noexcept override {}
  TransactionScope Scope() const override { return TransactionScope::kBatch; }
  std::size_t MaxTextLength() const override { return 1000; }

 private:
  int break_at_;
  int inserts_ = 0;
};

// The block in flight when the transaction is lost is named by its own
// failure when it fails, and by the loss only when it goes on to succeed.
TEST(SessionLossTest, TheBlockInFlightIsNamedOnce) {
  const Statement insert{Statement::Kind::kInsert, "[Course]", {}, {}};
  for (const bool block_fails : {true, false}) {
    SCOPED_TRACE(block_fails ? "the block fails" : "the block goes on");
    std::vector<std::vector<std::string>> named;
    Session session(std::make_unique<BreakingEngine>(3), {}, [&](const Loss& loss) {
      named.emplace_back();
      for (const BlockRef& block : loss.blocks) named.back().push_back(block.id);
    });
    session.Insert(insert, {});
    session.EndOfBlock({true, 1, "OC1"});
    session.Insert(insert, {});
    EXPECT_THROW(session.Insert(insert, {}), DatabaseError);
    session.EndOfBlock({false, 4, "C1", block_fails});
    const std::vector<std::vector<std::string>> expected =
        block_fails ? std::vector<std::vector<std::string>>{{"OC1"}}
                    : std::vector<std::vector<std::string>>{{"OC1"}, {"C1"}};
    EXPECT_EQ(named, expected);
  }
}

// Sessions over a scratch database into which another family of statements
// has inserted first: the Jet copy, which inserts the columns a row has.
class AfterACopiedRow final : public DatabaseSessions {
 private:
  std::unique_ptr<Engine> OpenEngine(const std::string&) override {
    auto engine = OpenScratchSqliteEngine(
        "CREATE TABLE [OriginalCourse] ([OriginalCourseID] TEXT, [Name] TEXT, [BlankTopicStates] TEXT,"
        " [BlankActionStates] TEXT);"
        "CREATE TABLE [Course] ([CourseID] TEXT, [Name] TEXT, [OriginalCourseID] TEXT,"
        " [RecommendedAssistantStatus] TEXT, [RecommendedAudioMode] TEXT, [RecommendedFeedbackLevel] TEXT,"
        " [RecommendedPrePostStatus] TEXT, [RecommendedQuizStatus] TEXT, [RecommendedToolbarDisplay] TEXT);");
    constexpr std::string_view kColumns[] = {"[CourseID]", "[OriginalCourseID]"};
    const Parameter values[] = {std::string_view("C1"), std::string_view("OC1")};
    TransactionGuard copy(*engine);
    engine->Insert({Statement::Kind::kInsert, "[Course]", kColumns, {}}, values);
    EXPECT_EQ(copy.Commit(false).kind, CommitOutcome::Kind::kCommitted);
    return engine;
  }
  std::string Shown(const std::string& database) const override { return database; }
};

// A record set's insert that names as many columns of [OriginalCourse] as
// the copy's named of [Course] goes into [OriginalCourse] all the same.
TEST(RecordSetStatementsTest, AnotherFamilysStatementOnTheSameEngineIsNotRunInstead) {
  AfterACopiedRow databases;
  const Condition by_id[] = {{"[OriginalCourseID]", std::string_view("OC2")}};
  OriginalCourseRecordSet originals(databases);
  originals.SetDatabase("scratch");
  originals.Open({by_id[0]});
  originals.AddNew();
  originals.original_course_id = "OC2";
  originals.blank_topic_states = "00";
  originals.Update();
  originals.Open({by_id[0]});
  ASSERT_FALSE(originals.IsEmpty());
  EXPECT_EQ(originals.blank_topic_states, "00");
  CourseRecordSet courses(databases);
  courses.SetDatabase("scratch");
  courses.Open({{"[CourseID]", std::string_view("OC2")}});
  EXPECT_TRUE(courses.IsEmpty());
}

// A set that binds more columns than a set holds is refused at its open,
// every time, and names nothing outside its lists.
TEST(RecordSetStatementsTest, MoreBoundColumnsThanASetHoldsAreRefused) {
  class WideRecordSet final : public RecordSet {
   public:
    explicit WideRecordSet(DatabaseSessions& databases) : RecordSet(databases, CourseTable::kCourse) {}
    void DoFieldExchange(FieldExchange& exchange) override {
      for (std::string& member : members) exchange.Text("[Name]", member);
    }
    std::string members[17];
  };
  AfterACopiedRow databases;
  WideRecordSet wide(databases);
  wide.SetDatabase("scratch");
  for (int open = 0; open < 2; ++open) {
    try {
      wide.Open({});
      ADD_FAILURE() << "opened";
    } catch (const DatabaseError& error) {
      EXPECT_EQ(error.Description(), "A record set binds at most 16 columns.");
    }
  }
}

// Statements are known by every part of what they are, and only by that.
TEST(RecordSetStatementsTest, KeysDifferExactlyWhereStatementsDo) {
  using Kind = Statement::Kind;
  constexpr std::string_view kId[] = {"[CourseID]"};
  constexpr std::string_view kIdAndName[] = {"[CourseID]", "[Name]"};
  constexpr std::string_view kNameAndId[] = {"[Name]", "[CourseID]"};
  constexpr std::string_view kJoined[] = {"[CourseID][Name]"};
  constexpr SortKey kById[] = {{"[CourseID]"}};
  constexpr SortKey kByIdAsNumber[] = {{"[CourseID]", /*text=*/false}};
  const Statement kBase{Kind::kSelect, "[Course]", kIdAndName, kId, kById};
  const std::pair<const char*, Statement> differing[] = {
      {"kind", {Kind::kInsert, "[Course]", kIdAndName, kId, kById}},
      {"table", {Kind::kSelect, "[OriginalCourse]", kIdAndName, kId, kById}},
      {"column order", {Kind::kSelect, "[Course]", kNameAndId, kId, kById}},
      {"columns run together", {Kind::kSelect, "[Course]", kJoined, kId, kById}},
      {"columns", {Kind::kSelect, "[Course]", kId, kId, kById}},
      {"selection", {Kind::kSelect, "[Course]", kIdAndName, {}, kById}},
      {"order", {Kind::kSelect, "[Course]", kIdAndName, kId, {}}},
      {"order as a number", {Kind::kSelect, "[Course]", kIdAndName, kId, kByIdAsNumber}},
      {"a column as the selection", {Kind::kSelect, "[Course]", kId, kIdAndName, kById}},
  };
  for (const auto& [what, statement] : differing) EXPECT_NE(StatementKey(statement), StatementKey(kBase)) << what;
  const std::vector<std::string_view> same_names(std::begin(kIdAndName), std::end(kIdAndName));
  EXPECT_EQ(StatementKey({Kind::kSelect, std::string("[Course]"), same_names, kId, kById}), StatementKey(kBase))
      << "the same statement made anew";
}

// A key that a record set works out from its column bits is the one that the
// statement's names give, and statements that differ keep differing keys.
TEST(RecordSetStatementsTest, CourseTableKeysAreThoseOfTheNames) {
  using Kind = Statement::Kind;
  constexpr std::string_view kId[] = {"[CourseID]"};
  constexpr std::string_view kIdAndName[] = {"[CourseID]", "[Name]"};
  constexpr std::string_view kNumberAndName[] = {"[ModuleNumber]", "[Name]"};
  constexpr std::string_view kIdAndNumber[] = {"[CourseID]", "[ModuleNumber]"};
  constexpr std::string_view kOriginalId[] = {"[OriginalCourseID]"};
  const struct {
    Statement statement;
    CourseTable table;
    std::uint32_t columns;
    std::uint32_t selection;
  } cases[] = {
      {{Kind::kSelect, "[Course]", kIdAndName, kId}, CourseTable::kCourse, 0b11, 0b1},
      {{Kind::kInsert, "[Course]", kIdAndName, {}}, CourseTable::kCourse, 0b11, 0},
      {{Kind::kSelect, "[Course]", {}, kId}, CourseTable::kCourse, 0, 0b1},
      {{Kind::kSelect, "[ModuleNames]", kNumberAndName, kIdAndNumber}, CourseTable::kModuleNames, 0b110, 0b11},
      {{Kind::kSelect, "[ModuleNames]", kIdAndNumber, kIdAndNumber}, CourseTable::kModuleNames, 0b11, 0b11},
      {{Kind::kInsert, "[ModuleNames]", {}, {}}, CourseTable::kModuleNames, 0, 0},
      {{Kind::kSelect, "[OriginalCourse]", kOriginalId, kOriginalId}, CourseTable::kOriginalCourse, 0b1, 0b1},
  };
  std::set<std::uint64_t> keys;
  for (const auto& c : cases) {
    const std::string made = StatementText(c.statement, {});
    EXPECT_EQ(StatementKey(c.statement), CourseTableKey(c.statement.kind, c.table, c.columns, c.selection)) << made;
    EXPECT_TRUE(keys.insert(StatementKey(c.statement)).second) << made;
  }
  // Names out of the table's order, not of the table, or ordered: numbered,
  // never taken for one of the above.
  constexpr std::string_view kNameAndId[] = {"[Name]", "[CourseID]"};
  constexpr std::string_view kTwice[] = {"[CourseID]", "[CourseID]"};
  constexpr std::string_view kJoined[] = {"[CourseID][Name]"};
  constexpr SortKey kById[] = {{"[CourseID]"}};
  const Statement others[] = {
      {Kind::kSelect, "[Course]", kNameAndId, kId},
      {Kind::kSelect, "[Course]", kTwice, kId},
      {Kind::kSelect, "[Course]", kJoined, kId},
      {Kind::kSelect, "[Course]", kIdAndName, kId, kById},
      {Kind::kSelect, "[course]", kIdAndName, kId},
  };
  for (const Statement& statement : others) {
    EXPECT_TRUE(keys.insert(StatementKey(statement)).second) << StatementText(statement, {});
  }
}

// A statement handed a key that its content does not give is refused where
// it would be prepared, so that no statement runs for another's key.
TEST_P(RecordWritersTest, AStatementWhoseKeyDoesNotFitItIsRefused) {
  using Kind = Statement::Kind;
  constexpr std::string_view kId[] = {"[CourseID]"};
  Statement select{Kind::kSelect, "[Course]", {}, kId};
  select.key = CourseTableKey(Kind::kInsert, CourseTable::kCourse, 0b1, 0);
  CourseDatabases databases;
  Session& session = databases.Connect(name_);
  const Parameter id[] = {std::string_view("C1")};
  std::vector<ColumnText> rows;
  EXPECT_THROW(session.Select(select, id, rows), DatabaseError);
  select.key = 0;
  EXPECT_EQ(session.Select(select, id, rows), 0u);
  databases.EndOfRun();
}

}  // namespace
}  // namespace quorvane
