// Lines of 50 MB through the built program: each is read whole, and a load
// stays well under a gigabyte of memory. Slow, so labelled long; the quick
// suite crosses the read buffer with shorter lines (BadDefinitionFilesTest).
#include <gtest/gtest.h>

#include "support/RunProgram.h"
#include "support/SqliteFixture.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::QueryRows;
using testing::RunProgram;
using Lines = std::vector<std::string>;

constexpr std::size_t kHuge = 50 << 20;
constexpr long kMemoryCeilingKb = 1024 * 1024;
constexpr char kFound[] = "Found Original Course definition.";

TEST(HugeDefinitionLinesTest, AreReadWholeWithinTheMemoryCeiling) {
  struct Case {
    const char* name;
    std::string text;  // the block AFTER follows it
    Lines texts;
    Lines stored;  // every original course: ID and length of the name
  };
  const Case cases[] = {
      {"outside blocks", std::string(kHuge, 'x'), {kFound}, {"AFTER|NULL"}},
      {"as a name",
       "#NewOriginalCourse\nOriginalCourseID LONG\nOriginalCourseName \"" + std::string(kHuge, 'n') + "\"\n#END\n",
       {kFound, kFound},
       {"AFTER|NULL", "LONG|" + std::to_string(kHuge)}},
  };
  for (const auto& [name, text, texts, stored] : cases) {
    SCOPED_TRACE(name);
    testing::TempDir dir;
    const std::string database = dir.Path("courses.db");
    testing::CreateCourseDatabase(database);
    const std::string path = dir.Write("defs.txt", text + "\n#NewOriginalCourse\nOriginalCourseID AFTER\n#END\n");
    const auto result = RunProgram(QUORVANE_BINARY, {path, database});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.ErrLines(), texts);
    EXPECT_LT(result.peak_memory_kb, kMemoryCeilingKb);
    EXPECT_EQ(QueryRows(database, "SELECT [OriginalCourseID], length([Name]) FROM [OriginalCourse] ORDER BY 1"),
              stored);
  }
}

}  // namespace
}  // namespace quorvane
