// Engine::Scan on both engines: one order everywhere (texts by their bytes,
// NULL first, numbers as numbers), selections, many rows through several
// cursors at once, and one state of the database for a whole transaction.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "database/open/CourseDatabases.h"
#include "support/TestDatabases.h"

namespace quorvane {
namespace {

using Rows = std::vector<std::string>;

constexpr std::string_view kOriginalColumns[] = {"[OriginalCourseID]", "[Name]"};
constexpr SortKey kById[] = {{"[OriginalCourseID]"}};
constexpr std::string_view kCourseColumns[] = {"[CourseID]", "[OriginalCourseID]"};
constexpr SortKey kByParentThenId[] = {{"[OriginalCourseID]"}, {"[CourseID]"}};
constexpr std::string_view kModuleColumns[] = {"[ModuleNumber]", "[Name]"};
constexpr std::string_view kByCourse[] = {"[CourseID]"};
constexpr SortKey kByNumber[] = {{"[ModuleNumber]", /*text=*/false}};

const Statement kOriginals{Statement::Kind::kSelect, "[OriginalCourse]", kOriginalColumns, {}, kById};
const Statement kCoursesByParent{Statement::Kind::kSelect, "[Course]", kCourseColumns, {}, kByParentThenId};
const Statement kModulesOfCourse{Statement::Kind::kSelect, "[ModuleNames]", kModuleColumns, kByCourse, kByNumber};

// Every row of a cursor, its columns joined by '|', NULL as "NULL".
Rows Drain(RowCursor& cursor) {
  Rows rows;
  std::vector<ColumnText> row;
  while (cursor.Next(row)) {
    std::string text;
    for (std::size_t i = 0; i < row.size(); ++i) text += (i > 0 ? "|" : "") + row[i].value_or("NULL");
    rows.push_back(text);
  }
  return rows;
}

class ScanTest : public testing::BothEnginesTest {
 protected:
  void SetUp() override {
    BothEnginesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    database_->CreateTables();
  }

  Rows ScanAll(const Statement& statement, std::vector<Parameter> selection = {}) {
    auto engine = OpenCourseDatabaseToRead(database_->Name());
    TransactionGuard transaction(*engine);
    return Drain(*engine->Scan(statement, selection));
  }
};

TEST_P(ScanTest, TextsGoInTheOrderOfTheirBytesAndNullFirst) {
  // Locale orders and case-blind collations would mix these up.
  database_->Exec(R"(INSERT INTO "OriginalCourse" ("OriginalCourseID", "Name") VALUES)"
                  R"( ('b', 'n1'), ('B', NULL), ('a b', 'n3'), ('Ä', 'n4'), ('a', 'n5'), ('Z', ''), ('ab', 'n7');)"
                  R"(INSERT INTO "Course" ("CourseID", "OriginalCourseID") VALUES)"
                  R"( ('c2', 'a'), ('c1', NULL), ('c3', 'Z'), ('c0', 'a'), ('C9', NULL);)");
  EXPECT_EQ(ScanAll(kOriginals), (Rows{"B|NULL", "Z|", "a|n5", "a b|n3", "ab|n7", "b|n1", "Ä|n4"}));
  EXPECT_EQ(ScanAll(kCoursesByParent), (Rows{"C9|NULL", "c1|NULL", "c3|Z", "c0|a", "c2|a"}));
}

TEST_P(ScanTest, SelectionTakesItsRowsInNumberOrder) {
  database_->Exec(R"(INSERT INTO "OriginalCourse" ("OriginalCourseID") VALUES ('O');)"
                  R"(INSERT INTO "Course" ("CourseID", "OriginalCourseID") VALUES ('C', 'O'), ('D', 'O');)"
                  R"(INSERT INTO "ModuleNames" VALUES ('C', 10, 'ten'), ('D', 1, 'other'), ('C', -32768, 'lowest'),)"
                  R"( ('C', 2, NULL), ('C', 32767, 'highest');)");
  EXPECT_EQ(ScanAll(kModulesOfCourse, {std::string_view("C")}),
            (Rows{"-32768|lowest", "2|NULL", "10|ten", "32767|highest"}));
  EXPECT_EQ(ScanAll(kModulesOfCourse, {std::string_view("none")}), Rows{});
}

TEST_P(ScanTest, ManyRowsThroughCursorsOpenAtOnce) {
  // More rows than a PostgreSQL cursor hands over at a time, and scans
  // opened and finished while another one is part way.
  constexpr int kCourses = 25'003;
  std::string sql = R"(INSERT INTO "OriginalCourse" ("OriginalCourseID") VALUES ('O');)"
                    R"(INSERT INTO "Course" ("CourseID", "OriginalCourseID") VALUES )";
  for (int i = 0; i < kCourses; ++i) sql += (i > 0 ? ",('C" : "('C") + std::to_string(100000 + i) + "','O')";
  sql += R"(; INSERT INTO "ModuleNames" VALUES ('C100007', 1, 'm1'), ('C125002', 1, 'last');)";
  database_->Exec(sql);

  auto engine = OpenCourseDatabaseToRead(database_->Name());
  TransactionGuard transaction(*engine);
  auto courses = engine->Scan(kCoursesByParent, {});
  std::vector<ColumnText> row;
  int seen = 0;
  Rows modules;
  while (courses->Next(row)) {
    ASSERT_EQ(*row[0], "C" + std::to_string(100000 + seen)) << "in order, none missing";
    ++seen;
    const std::string id = *row[0];
    const Parameter key[] = {std::string_view(id)};
    for (const std::string& module : Drain(*engine->Scan(kModulesOfCourse, key))) {
      modules.push_back(id + ":" + module);
    }
  }
  EXPECT_EQ(seen, kCourses);
  EXPECT_EQ(modules, (Rows{"C100007:1|m1", "C125002:1|last"}));
  EXPECT_FALSE(courses->Next(row)) << "a finished cursor stays finished";
}

TEST_P(ScanTest, TransactionReadsOneStateWhileAnotherProgramWrites) {
  database_->Exec(R"(INSERT INTO "OriginalCourse" ("OriginalCourseID") VALUES ('A'), ('B');)");
  auto engine = OpenCourseDatabaseToRead(database_->Name());
  TransactionGuard transaction(*engine);
  auto first = engine->Scan(kOriginals, {});
  std::vector<ColumnText> row;
  ASSERT_TRUE(first->Next(row));

  // A load that adds a row meanwhile: on PostgreSQL it commits; on SQLite
  // its commit would wait for the reader, so it holds its row uncommitted.
  sqlite3* writer = nullptr;
  if (IsPostgres()) {
    database_->Exec(R"(INSERT INTO "OriginalCourse" ("OriginalCourseID") VALUES ('AA'))");
  } else {
    ASSERT_EQ(sqlite3_open(database_->NativeName().c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, R"(BEGIN IMMEDIATE; INSERT INTO "OriginalCourse" ("OriginalCourseID") VALUES ('AA'))",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  EXPECT_EQ(Drain(*first), Rows{"B|NULL"});
  EXPECT_EQ(Drain(*engine->Scan(kOriginals, {})), (Rows{"A|NULL", "B|NULL"}));
  first.reset();
  transaction.Commit(false);
  if (writer != nullptr) {
    EXPECT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(writer);
  }
  EXPECT_EQ(ScanAll(kOriginals), (Rows{"A|NULL", "AA|NULL", "B|NULL"}));
}

TEST_P(ScanTest, CursorsEndedInOneTransactionLeaveTheNextAlone) {
  // A cursor ended part way is closed with a later round trip; once its
  // transaction is over there is nothing left to close.
  database_->Exec(R"(INSERT INTO "OriginalCourse" ("OriginalCourseID") VALUES ('A'), ('B');)");
  auto engine = OpenCourseDatabaseToRead(database_->Name());
  std::vector<ColumnText> row;
  for (const bool commit : {true, false, true}) {
    TransactionGuard transaction(*engine);
    auto cursor = engine->Scan(kOriginals, {});
    ASSERT_TRUE(cursor->Next(row));
    cursor.reset();
    EXPECT_EQ(Drain(*engine->Scan(kOriginals, {})), (Rows{"A|NULL", "B|NULL"}));
    cursor = engine->Scan(kOriginals, {});
    cursor.reset();
    if (commit) {
      EXPECT_EQ(transaction.Commit(false).kind, CommitOutcome::Kind::kCommitted);
    }
  }
}

TEST_P(ScanTest, ScanOutsideATransactionIsRefused) {
  auto engine = OpenCourseDatabaseToRead(database_->Name());
  EXPECT_THROW(engine->Scan(kOriginals, {}), DatabaseError);
}

QUORVANE_ON_ALL_ENGINES(ScanTest);

}  // namespace
}  // namespace quorvane
