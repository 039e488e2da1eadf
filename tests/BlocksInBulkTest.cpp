// PostgreSQL stores blocks in bulk where it can (their keys looked up for a
// whole batch, their rows stored by COPY), and row by row where it cannot or
// where the batch is refused: the two ways must be indistinguishable.
// Each file is loaded both ways into databases made alike, twice; the texts
// and the rows must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "PostgresCourseDatabaseSchema.h"
#include "app/LoadFile.h"
#include "database/postgres/PostgresConnection.h"
#include "database/postgres/PostgresUri.h"
#include "definition/DefinitionReader.h"
#include "definition/FileSources.h"
#include "support/PostgresFixture.h"
#include "support/Recorders.h"

namespace quorvane {
namespace {

using testing::CapturingChannel;
using testing::PostgresDatabase;
using Lines = std::vector<std::string>;

const char* const kTables[] = {"OriginalCourse", "Course", "ModuleNames"};

// Counts the INSERT statements that add rows to each course table: one per
// row when blocks go row by row, one per table and block when they go at
// once.
const char* const kCountInserts =
    "CREATE TABLE inserts (table_name text);"
    "CREATE FUNCTION count_insert() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " INSERT INTO inserts SELECT TG_TABLE_NAME WHERE EXISTS (SELECT FROM added); RETURN NULL; END $$;";

// The texts of a load of `definitions` into `database`, as the program
// writes them, the database's name replaced by DATABASE.
Lines Load(const std::string& database, const std::string& definitions, DatabaseSettings settings) {
  CapturingChannel channel;
  LoadDefinitionFile(MakeMemorySource(definitions), database, channel, settings);
  const std::string shown = ShownUri(database).Text();
  for (std::string& text : channel.texts) {
    for (std::size_t at = text.find(shown); at != std::string::npos; at = text.find(shown, at)) {
      text.replace(at, shown.size(), "DATABASE");
    }
  }
  return channel.texts;
}

// The course tables that `database` has.
Lines Tables(const PostgresDatabase& database) {
  return database.Query(
      "SELECT relname FROM pg_class WHERE relname IN ('OriginalCourse', 'Course', 'ModuleNames')"
      " AND relkind = 'r' AND pg_table_is_visible(oid) ORDER BY 1");
}

// Every row of the course tables, as "table (column values)", in order.
Lines AllRows(const PostgresDatabase& database) {
  std::string sql;
  for (const std::string& table : Tables(database)) {
    sql += (sql.empty() ? "" : " UNION ALL ") + ("SELECT '" + table + " ' || t::text FROM \"" + table + "\" t");
  }
  return database.Query(sql + " ORDER BY 1");
}

// INSERT statements that added rows, per course table.
std::map<std::string, int> Inserts(const PostgresDatabase& database) {
  std::map<std::string, int> counts;
  for (const auto& row : database.Query("SELECT table_name || '|' || count(*) FROM inserts GROUP BY table_name")) {
    const std::size_t bar = row.find('|');
    counts[row.substr(0, bar)] = std::stoi(row.substr(bar + 1));
  }
  return counts;
}

// Two databases made alike, one loaded with blocks in bulk, the other row
// by row.
class BothWays {
 public:
  // Makes both anew with `setup` (the shipped tables when it is empty),
  // their INSERT statements counted.
  void Setup(const std::string& setup) const {
    for (const PostgresDatabase* database : {&in_bulk_, &row_by_row_}) {
      std::string sql = "DROP SCHEMA public CASCADE; CREATE SCHEMA public;";
      sql += setup.empty() ? std::string(kPostgresCourseDatabaseSchema) : setup;
      database->Exec(sql + ";" + kCountInserts);
      for (const std::string& table : Tables(*database)) {
        database->Exec("CREATE TRIGGER count_insert AFTER INSERT ON \"" + table +
                       "\" REFERENCING NEW TABLE AS added FOR EACH STATEMENT EXECUTE FUNCTION count_insert()");
      }
    }
  }

  // Loads `definitions` twice each way and expects the same texts and rows.
  void ExpectSameTextsAndRows(const std::string& definitions, DatabaseSettings settings = {}) const {
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      settings.session.store_in_batches = true;
      const Lines texts = Load(in_bulk_.Uri(), definitions, settings);
      settings.session.store_in_batches = false;
      EXPECT_EQ(texts, Load(row_by_row_.Uri(), definitions, settings));
      EXPECT_EQ(AllRows(in_bulk_), AllRows(row_by_row_));
    }
  }

  const PostgresDatabase& InBulk() const { return in_bulk_; }
  const PostgresDatabase& RowByRow() const { return row_by_row_; }

 private:
  PostgresDatabase in_bulk_;
  PostgresDatabase row_by_row_;
};

// The first block of a run opens the connection row by row; the blocks of a
// case come after this one, so that they may go in bulk.
const std::string kFirstBlock = "#NewOriginalCourse\nOriginalCourseID OC-FIRST\n#END\n";

std::string Original(const std::string& id, const std::string& lines = "") {
  return "#NewOriginalCourse\nOriginalCourseID " + id + "\n" + lines + "#END\n";
}

std::string Course(const std::string& id, const std::string& parent, const std::string& lines,
                   const Lines& modules = {}) {
  std::string text = "#NewCourse\nCourseID " + id + "\nParentCourseID " + parent + "\n" + lines;
  for (const auto& name : modules) text += "ModuleName \"" + name + "\"\n";
  return text + "#END\n";
}

const char* const kSettings =
    "CourseName \"A course\"\nAudioMode AUTO\nToolbarDisplay TEXT\nAssistant ON\nQuizStatus OFF\n"
    "PrePostStatus ON\nFeedbackLevel PARTIAL\n";

// Tables whose columns have defaults, and no keys: an empty text must leave
// the default, and nothing but the writers' own lookups keeps rows single.
const char* const kTablesWithDefaults =
    R"(CREATE TABLE "OriginalCourse" ("OriginalCourseID" text, "Name" text DEFAULT 'unnamed',)"
    R"( "BlankTopicStates" text DEFAULT 'none', "BlankActionStates" text DEFAULT 'none', "Extra" int DEFAULT 7);)"
    R"(CREATE TABLE "Course" ("CourseID" text, "Name" text DEFAULT 'unnamed', "OriginalCourseID" text,)"
    R"( "RecommendedAssistantStatus" text DEFAULT 'ON', "RecommendedAudioMode" text,)"
    R"( "RecommendedFeedbackLevel" text, "RecommendedPrePostStatus" text, "RecommendedQuizStatus" text,)"
    R"( "RecommendedToolbarDisplay" text DEFAULT 'ICONS');)"
    R"(CREATE TABLE "ModuleNames" ("CourseID" text, "ModuleNumber" smallint, "Name" text DEFAULT 'unnamed');)";

std::string ShippedTablesAnd(const std::string& more) { return std::string(kPostgresCourseDatabaseSchema) + more; }

struct Case {
  const char* name;
  std::string setup;  // empty: the shipped tables
  std::string definitions;
};

TEST(BlocksInBulkTest, TrickyFilesGiveTheSameTextsAndRowsBothWays) {
  QUORVANE_NEED_POSTGRES();
  const std::string nul(1, '\0');
  const Case cases[] = {
      {"whole blocks", "",
       Original("OC1", "OriginalCourseName \"First\"\nNoOfBlankTopicsStates 3\nNoOfBlankActionStates 2\n") +
           Course("C1", "OC1", kSettings, {"Intro", "Basics", "Intro"}) + Course("C2", "OC1", "", {})},
      {"missing parents",
       ShippedTablesAnd(R"(INSERT INTO "OriginalCourse" VALUES ('OC0', 'x', NULL, NULL);)"
                        R"(INSERT INTO "Course" ("CourseID", "OriginalCourseID") VALUES ('C0', 'OC0');)"),
       Course("C1", "NOPE", kSettings, {"a", "b"}) + Course("C0", "NOPE", "", {"kept course", "gets modules"}) +
           Course("C2", "OC2", "", {"before its original"}) + Original("OC2") + Course("C2", "OC2", "", {"x"})},
      {"rows there already with other values",
       ShippedTablesAnd(R"(INSERT INTO "OriginalCourse" VALUES ('OC1', 'old', '0', NULL);)"
                        R"(INSERT INTO "Course" ("CourseID", "Name", "OriginalCourseID") VALUES ('C1', 'old', 'OC1');)"
                        R"(INSERT INTO "ModuleNames" VALUES ('C1', 2, 'Other');)"),
       Original("OC1", "OriginalCourseName \"new\"\nNoOfBlankTopicsStates 5\n") +
           Course("C1", "OC1", kSettings, {"Intro", "Basics", "Review"}) +
           Course("C1", "OC1", "", {"1", "2", "3", "4", "5"})},
      {"the same IDs again in the file", "",
       Original("OC1", "OriginalCourseName \"one\"\n") + Original("OC1", "OriginalCourseName \"two\"\n") +
           Course("C1", "OC1", "", {"m", "m"}) + Course("C1", "OC1", kSettings, {"n", "n", "n", "n"}) +
           Course("C1", "OC1", "", {})},
      {"empty texts leave the defaults", kTablesWithDefaults,
       Original("OC1", "NoOfBlankTopicsStates 0\nNoOfBlankActionStates -5\n") + Original("OC2") +
           Course("C1", "OC1", "", {"one", "", "three"}) + Course("C2", "OC1", "CourseName \"\"\n", {"x"}) +
           "#NewCourse\nParentCourseID OC1\nCourseID \n#END\n" +
           "#NewCourse\nCourseName \"no ID\"\nModuleName \"m\"\n#END\n" + Course("C3", "", "", {"m"}) +
           "#NewOriginalCourse\nOriginalCourseName \"no ID\"\n#END\n#NewOriginalCourse\n#END\n"},
      {"stored modules without a number", std::string(kTablesWithDefaults) +
           R"(INSERT INTO "OriginalCourse" ("OriginalCourseID") VALUES ('OC1');)"
           R"(INSERT INTO "Course" ("CourseID", "OriginalCourseID") VALUES ('C1', 'OC1');)"
           R"(INSERT INTO "ModuleNames" VALUES ('C1', NULL, 'no number'), ('C1', 2, 'two'), ('C1', 2, 'again');)",
       Course("C1", "OC1", "", {"a", "b", "c"}) + Course("C1", "OC1", "", {"a", "b", "c", "d"})},
      {"empty IDs on the shipped tables", "",
       std::string("#NewCourse\nCourseName \"no ID\"\nParentCourseID OC-FIRST\nModuleName \"m\"\n#END\n") +
           "#NewOriginalCourse\nOriginalCourseName \"no ID\"\n#END\n" + Course("C1", "OC-FIRST", "", {"", "b"})},
      {"rows the tables refuse",
       ShippedTablesAnd(R"(ALTER TABLE "ModuleNames" ADD CONSTRAINT no_bad CHECK ("Name" <> 'bad');)"
                        R"(ALTER TABLE "Course" ADD CONSTRAINT no_bad CHECK ("Name" <> 'bad course');)"
                        R"(ALTER TABLE "OriginalCourse" ADD CONSTRAINT no_bad CHECK ("Name" <> 'bad original');)"),
       Original("OC1") + Course("C1", "OC1", "", {"one", "two", "bad", "four"}) +
           Course("C2", "OC1", "CourseName \"bad course\"\n", {"m"}) +
           Original("OC2", "OriginalCourseName \"bad original\"\n") + Course("C3", "OC2", "", {"m"}) +
           Course("C1", "OC1", "", {"one", "two", "three", "bad"})},
      {"a unique key that the writers do not look up by",
       ShippedTablesAnd(R"(CREATE UNIQUE INDEX course_name ON "Course" ("Name");)"),
       Original("OC1") + Course("C1", "OC1", "CourseName \"same\"\n", {"m"}) +
           Course("C2", "OC1", "CourseName \"same\"\n", {"m"})},
      {"a check that fails at commit",
       ShippedTablesAnd(R"(ALTER TABLE "Course" ADD CONSTRAINT one_name UNIQUE ("Name"))"
                        R"( DEFERRABLE INITIALLY DEFERRED;)"),
       Original("OC1") + Course("C1", "OC1", "CourseName \"same\"\n", {"m"}) +
           Course("C2", "OC1", "CourseName \"same\"\n", {"m"}) + Course("C3", "OC1", "", {"m"})},
      {"a deferrable key, which refuses ON CONFLICT",
       ShippedTablesAnd(R"(ALTER TABLE "ModuleNames" ADD CONSTRAINT one_name UNIQUE ("Name") DEFERRABLE;)"),
       Original("OC1") + Course("C1", "OC1", "", {"a", "b"}) + Course("C2", "OC1", "", {"c", "a", "d"})},
      {"no module table", ShippedTablesAnd(R"(DROP TABLE "ModuleNames";)"),
       Original("OC1") + Course("C1", "OC1", kSettings, {"m"}) + Course("C2", "OC1", "", {})},
      {"texts that need care", "",
       Original("O'Brien \"$1\"", "OriginalCourseName \"Caf\xE9 \x80 caf\xC3\xA9 \\ ; -- 100%\"\n") +
           Course("C'1", "O'Brien \"$1\"", "CourseName \"DROP TABLE \"Course\"; $2\"\n",
                  {"Caf\xE9", "caf\xC3\xA9", "a" + nul + "b", "after the NUL"}) +
           Course("C2", "O'Brien \"$1\"", "", {std::string(5000, 'x'), "\t tab"})},
      {"blank state counts that do not fit",
       ShippedTablesAnd(R"(INSERT INTO "OriginalCourse" VALUES ('OC9', 'there', NULL, NULL);)"),
       Original("OC1", "NoOfBlankTopicsStates 2147483647\n") + Original("OC9", "NoOfBlankActionStates 2000000000\n") +
           Original("OC2", "NoOfBlankTopicsStates 1\nNoOfBlankActionStates 2000000000\n")},
  };
  const BothWays databases;
  for (const auto& [name, setup, definitions] : cases) {
    SCOPED_TRACE(name);
    databases.Setup(setup);
    databases.ExpectSameTextsAndRows(kFirstBlock + definitions);
  }
}

// A table locked past the busy timeout meets the batch that goes in bulk and
// then, again, the same block row by row.
TEST(BlocksInBulkTest, TableLockedPastTheBusyTimeoutGivesTheSameTexts) {
  QUORVANE_NEED_POSTGRES();
  DatabaseSettings settings;
  settings.busy_timeout = std::chrono::milliseconds(50);
  // Each table locked for the whole of both loads. A block that waited for
  // it in vain says so once, naming the table and the wait, and blames
  // neither the file nor a row that the lock kept out.
  for (const std::string table : {"OriginalCourse", "Course", "ModuleNames"}) {
    SCOPED_TRACE(table);
    struct Holder {
      Holder(const std::string& uri, const std::string& table) : conn(testing::ConnectTestServer(uri)) {
        PgResultHandle(Pq().PQexec(conn.get(), ("BEGIN; LOCK TABLE \"" + table + "\" IN ACCESS EXCLUSIVE MODE").c_str()));
      }
      PgConnHandle conn;
    };
    const BothWays databases;
    databases.Setup("");
    const std::string definitions = kFirstBlock + Original("OC1") + Course("C1", "OC1", "", {"m"}) +
                                    Course("C2", "OC1", kSettings, {}) + Original("OC2");
    Lines texts[2];
    {
      const Holder first(databases.InBulk().Uri(), table);
      const Holder second(databases.RowByRow().Uri(), table);
      settings.session.store_in_batches = true;
      texts[0] = Load(databases.InBulk().Uri(), definitions, settings);
      settings.session.store_in_batches = false;
      texts[1] = Load(databases.RowByRow().Uri(), definitions, settings);
    }
    EXPECT_EQ(texts[0], texts[1]);
    const std::string locked = "The table [" + table +
                               "] of the course database DATABASE is locked by another session; the block waited 50 ms "
                               "for it, in vain: ERROR:  canceling statement due to lock timeout";
    // The blocks that need the table: each waits once.
    const std::size_t blocks = table == "OriginalCourse" ? 5 : table == "Course" ? 2 : 1;
    EXPECT_EQ(static_cast<std::size_t>(std::count(texts[0].begin(), texts[0].end(), locked)), blocks) << texts[0].size();
    for (const std::string& text : texts[0]) EXPECT_EQ(text.find("does not exist"), std::string::npos) << text;
    EXPECT_EQ(AllRows(databases.InBulk()), AllRows(databases.RowByRow()));
  }
}

// A file of a few hundred blocks of every kind, in a database that holds
// some of its rows already, some with other values.
TEST(BlocksInBulkTest, MixedFileGivesTheSameTextsAndRowsBothWaysAndGoesMostlyInBulk) {
  QUORVANE_NEED_POSTGRES();
  std::string setup = ShippedTablesAnd(R"(ALTER TABLE "ModuleNames" ADD CONSTRAINT no_bad CHECK ("Name" <> 'bad');)");
  for (int n = 0; n < 200; n += 9) {
    const std::string id = std::to_string(n);
    setup += "INSERT INTO \"OriginalCourse\" VALUES ('OC" + id + "', 'stored', '0', NULL);";
    if (n % 2 == 0) {
      setup += "INSERT INTO \"Course\" (\"CourseID\", \"Name\", \"OriginalCourseID\") VALUES ('C" + id +
               "', 'stored', 'OC" + id + "');";
      setup += "INSERT INTO \"ModuleNames\" VALUES ('C" + id + "', 2, 'stored');";
    }
  }
  // A fixed sequence of choices, so that every run sees the same file.
  unsigned state = 12345;
  const auto choose = [&state](unsigned range) {
    state = state * 1103515245 + 12345;
    return (state >> 16) % range;
  };
  std::string definitions = kFirstBlock;
  for (int n = 0; n < 300; ++n) {
    const std::string id = std::to_string(choose(200));
    if (choose(3) == 0) {
      definitions += Original("OC" + id, "OriginalCourseName \"Original " + std::to_string(n) +
                                             "\"\nNoOfBlankTopicsStates " + std::to_string(choose(4)) + "\n");
    }
    Lines modules;
    for (unsigned m = choose(8); m > 0; --m) {
      const unsigned kind = choose(30);
      modules.push_back(kind == 0 ? "" : kind == 1 ? "bad" : "Module " + std::to_string(choose(50)));
    }
    const std::string parent = choose(10) == 0 ? "NOPE" : "OC" + std::to_string(choose(200));
    definitions += Course("C" + id, parent, choose(4) == 0 ? "" : kSettings, modules);
  }
  const BothWays databases;
  databases.Setup(setup);
  databases.ExpectSameTextsAndRows(definitions);
  // Blocks that went in bulk added their modules with one COPY per batch.
  const int in_bulk = Inserts(databases.InBulk()).at("ModuleNames");
  const int row_by_row = Inserts(databases.RowByRow()).at("ModuleNames");
  EXPECT_LT(in_bulk * 2, row_by_row);
}

}  // namespace
}  // namespace quorvane
