// Lines of 50 MB through the built program: each is read whole, and a load
// stays well under a gigabyte of memory; a line that never ends is given up
// after the longest one. Slow, so labelled long; the quick suite crosses the
// read buffer with shorter lines (BadDefinitionFilesTest), and the reader
// gives up endless lines of its own (LineReaderTest).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "definition/LineReader.h"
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

// A definition file that goes on for ever without a line feed, as a FIFO
// that is fed until its reader goes: each program gives the line up after
// the longest one, with the memory of about that one line, and says so
// once; the block before it is stored, or checked.
TEST(HugeDefinitionLinesTest, AnEndlessLineIsGivenUpAfterTheLongest) {
  std::signal(SIGPIPE, SIG_IGN);  // the feeder learns from EPIPE that the program has gone
  constexpr long kLineCeilingKb = (LineReader::kLongestLine >> 10) * 3 / 2;
  const std::string block =
      "#NewOriginalCourse\nOriginalCourseID BEFORE\nNoOfBlankTopicsStates 0\nNoOfBlankActionStates 0\n#END\n";
  const std::string too_long = "line 6 is longer than " + std::to_string(LineReader::kLongestLine) +
                               " bytes, more than any course database stores in a value";
  testing::TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database);
  const std::string fifo = dir.Path("endless");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto feed = [&](const std::string& program, const std::vector<std::string>& arguments) {
    testing::ChildProgram child(program, arguments);
    std::thread feeder([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      const std::string zeros(1 << 20, '\0');
      if (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
        while (::write(fd, zeros.data(), zeros.size()) > 0) {
        }
      }
      ::close(fd);
    });
    auto result = child.Wait();
    feeder.join();
    return result;
  };

  const auto load = feed(QUORVANE_BINARY, {fifo, database});
  EXPECT_EQ(load.exit_code, 1);
  EXPECT_EQ(load.ErrLines(), (Lines{kFound, "Quorvane stopped: " + fifo + ": " + too_long +
                                                "; the rest of the file is not read"}));
  EXPECT_LT(load.peak_memory_kb, kLineCeilingKb);
  EXPECT_EQ(QueryRows(database, "SELECT [OriginalCourseID] FROM [OriginalCourse]"), Lines{"BEFORE"});

  const auto check = feed(QUORVANE_CHECK_BINARY, {fifo});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_EQ(check.err, "");
  EXPECT_EQ(check.out, fifo + ":6: error: a line longer than " + std::to_string(LineReader::kLongestLine) +
                           " bytes, more than any course database stores in a value: a load stops here, and the "
                           "rest of the file is not read\n" +
                           fifo + ": 1 original course, 0 courses, 0 modules; 1 error, 0 warnings\n");
  EXPECT_LT(check.peak_memory_kb, kLineCeilingKb);
}

}  // namespace
}  // namespace quorvane
