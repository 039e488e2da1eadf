// A batch on an SQLite course database keeps its changed pages in the page
// cache until its commit: readers get in all along, the batch ends once the
// cache is full, and that cache is the same whatever the load's size.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>

#include "database/sqlite/SqliteEngine.h"
#include "support/SqliteFixture.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

constexpr std::string_view kColumns[] = {"[OriginalCourseID]", "[Name]"};
const Statement kInsertOriginal{Statement::Kind::kInsert, "[OriginalCourse]", kColumns, {}};

// Whether another connection reads `database` at once, without waiting.
bool OtherProgramReads(const std::string& database) {
  sqlite3* other = nullptr;
  bool read = false;
  if (sqlite3_open_v2(database.c_str(), &other, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    read = sqlite3_exec(other, "SELECT count(*) FROM [OriginalCourse]", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_close(other);
  return read;
}

TEST(SqliteBatchTest, BatchEndsOnceTheCacheIsFullAndReadersGetInAllAlong) {
  testing::TempDir dir;
  const std::string database = dir.Path("course.db");
  testing::CreateCourseDatabase(database);
  auto engine = OpenSqliteEngine(database, std::chrono::milliseconds(0));
  engine->Begin();

  // Rows of about 300 bytes, twice over with the key's index: a cache of a
  // few megabytes ends the batch after some thousands of them.
  const std::string name(240, 'n');
  constexpr int kAtMost = 200'000;
  int rows = 0;
  while (rows < kAtMost && !engine->Full()->TransactionFull()) {
    const std::string id = "ORIGINAL-COURSE-" + std::to_string(1'000'000 + rows);
    const Parameter values[] = {std::string_view(id), std::string_view(name)};
    engine->Insert(kInsertOriginal, values);
    if (++rows % 2'000 == 0) {
      ASSERT_TRUE(OtherProgramReads(database)) << "after " << rows << " rows";
    }
  }
  ASSERT_LT(rows, kAtMost) << "the batch never filled the cache";
  EXPECT_TRUE(OtherProgramReads(database));
  // The batch ends once the pages it added take three quarters of the
  // cache: 6 MB of pages of a cache of 8 MB, of which these rows take most,
  // where the usual 2 MB would end it after 1.5 MB.
  EXPECT_GT(rows * 300, 4 * 1024 * 1024);

  EXPECT_EQ(engine->Commit(true).kind, CommitOutcome::Kind::kCommitted);
  EXPECT_EQ(testing::QueryRows(database, "SELECT count(*) FROM [OriginalCourse]"),
            std::vector<std::string>{std::to_string(rows)});
}

}  // namespace
}  // namespace quorvane
