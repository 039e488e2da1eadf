// Several loads of different files into one SQLite course database at
// once: they take turns with the write lock, and none fails a block for
// want of it, however long each waits for its turn while the others work.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/Await.h"
#include "support/FifoFeeder.h"
#include "support/LoadFiles.h"
#include "support/RunProgram.h"
#include "support/SqliteFixture.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using Rows = std::vector<std::string>;

// The process that holds the write lock of an SQLite database in
// rollback-journal mode, seen as SQLite's other users see it: a lock on the
// byte after its pending byte. 0 while none does.
class WriteLockHolder {
 public:
  explicit WriteLockHolder(const std::string& database) : fd_(::open(database.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~WriteLockHolder() { ::close(fd_); }
  WriteLockHolder(const WriteLockHolder&) = delete;
  WriteLockHolder& operator=(const WriteLockHolder&) = delete;

  pid_t Now() const {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0x40000001;
    probe.l_len = 1;
    return ::fcntl(fd_, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK ? probe.l_pid : 0;
  }

 private:
  int fd_;
};

// Six loads, each of a file of its own that never runs dry, so that every
// batch holds the lock for its whole two seconds and every load waits
// through the batches of the others, most waits longer than SQLite's usual
// five-second busy timeout. The test watches the lock change hands until
// each load has held it twice (after the first copy of its file, its
// batches store nothing new), then ends the files: every load stores every
// block and says nothing but that it found them.
TEST(LoadsAtOnceTest, SixLoadsOfDifferentFilesTakeTurnsAndEachStoresEveryBlock) {
  if (testing::WindowsProgramsUnderTest()) {
    GTEST_SKIP() << "on Windows no probe sees who holds the lock: loads whose batches change nothing look stuck";
  }
  constexpr int kLoads = 6;
  constexpr int kPairs = 200;
  constexpr int kModules = 5;
  testing::TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database);
  std::vector<std::unique_ptr<testing::FifoFeeder>> feeders;
  std::vector<std::unique_ptr<testing::ChildProgram>> loads;
  std::map<pid_t, int> held;  // turns of each load
  for (int load = 0; load < kLoads; ++load) {
    feeders.push_back(std::make_unique<testing::FifoFeeder>(dir.Path("defs" + std::to_string(load) + ".fifo")));
    feeders.back()->FeedOverAndOver(testing::CoursePairs(load * kPairs, kPairs, kModules));
    loads.push_back(std::make_unique<testing::ChildProgram>(QUORVANE_BINARY, Rows{feeders.back()->Path(), database}));
    held[loads.back()->Pid()] = 0;
  }
  const WriteLockHolder holder(database);
  pid_t last = 0;
  const bool turns = testing::Await(
      [&] {
        const pid_t now = holder.Now();
        if (now != 0 && now != last && held.contains(now)) ++held[now];
        if (now != 0) last = now;
        bool all_running = true;
        bool all_twice = true;
        for (const auto& load : loads) all_running = all_running && load->Running();
        for (const auto& [pid, turns] : held) all_twice = all_twice && turns >= 2;
        return all_twice || !all_running;
      },
      std::chrono::milliseconds(1));
  EXPECT_TRUE(turns);
  for (const auto& [pid, turns] : held) EXPECT_GE(turns, 2) << "load " << pid;
  for (const auto& feeder : feeders) feeder->Finish();
  for (int load = 0; load < kLoads; ++load) {
    SCOPED_TRACE("load " + std::to_string(load));
    const auto result = loads[load]->Wait();
    EXPECT_EQ(result.exit_code, 0);
    std::istringstream lines(result.err);
    int found = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line == "Found Original Course definition." || line == "Found Course definition.") {
        ++found;
        continue;
      }
      // A batch whose commit took a busy machine long is said, and waited for.
      if (line.starts_with("Another program's write transaction on the course database ")) continue;
      ADD_FAILURE() << line;
      break;
    }
    EXPECT_GE(found, 2 * kPairs);
  }
  EXPECT_EQ(testing::QueryRows(database, "SELECT (SELECT count(*) FROM [OriginalCourse]), (SELECT count(*) FROM "
                                         "[Course]), (SELECT count(*) FROM [ModuleNames])"),
            Rows{std::to_string(kLoads * kPairs) + "|" + std::to_string(kLoads * kPairs) + "|" +
                 std::to_string(kLoads * kPairs * kModules)});
  EXPECT_EQ(testing::IntegrityCheck(database), "ok");
}

}  // namespace
}  // namespace quorvane
