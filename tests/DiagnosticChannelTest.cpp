#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/LoadFile.h"
#include "app/StandardErrorChannel.h"
#include "definition/FileSources.h"
#include "support/Await.h"
#include "support/LoadFiles.h"
#include "support/ManualClock.h"
#include "support/SqliteFixture.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::TempDir;

// Sends standard error to `fd` (which it closes) while the object lives.
class StandardErrorTo {
 public:
  explicit StandardErrorTo(int fd) : saved_(::dup(STDERR_FILENO)) {
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StandardErrorTo() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

class StandardErrorToFile : public StandardErrorTo {
 public:
  explicit StandardErrorToFile(const std::string& path)
      : StandardErrorTo(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {}
};

std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

TEST(StandardErrorChannelTest, EveryTextBecomesOneWholeLineInOrder) {
  TempDir dir;
  const std::string path = dir.Path("stderr.txt");
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) texts.push_back("Found Course definition. " + std::to_string(i));
  texts.insert(texts.begin() + 100, std::string(100000, 'x'));  // longer than a pipe's atomic write
  texts.insert(texts.begin() + 200, "");
  for (const std::size_t length : {254, 255, 256, 257}) texts.push_back(std::string(length, 'y'));
  {
    StandardErrorToFile redirect(path);
    StandardErrorChannel channel;
    for (const auto& text : texts) channel.Write(text);
  }
  std::string expected;
  for (const auto& text : texts) expected += text + "\n";
  EXPECT_EQ(Contents(path), expected);
}

TEST(StandardErrorChannelTest, ControlCharactersInATextAreWrittenEscaped) {
  TempDir dir;
  const std::string path = dir.Path("stderr.txt");
  {
    StandardErrorToFile redirect(path);
    StandardErrorChannel channel;
    channel.Write("Cannot open course database c.db\nx: unable to open database file");
    channel.Write("AddSubCourseRecord : The OriginalCourseID does not exist: A\rB\tC\x1B");
    channel.Write(std::string(300, 'z') + "\n");
  }
  EXPECT_EQ(Contents(path),
            "Cannot open course database c.db\\nx: unable to open database file\n"
            "AddSubCourseRecord : The OriginalCourseID does not exist: A\\rB\\x09C\\x1B\n" +
                std::string(300, 'z') + "\\n\n");
}

// Texts are held back and go out in whole lines: at Flush, when the next
// text does not fit, and when the channel goes. At every moment standard
// error holds whole lines of the texts in order, at most kHeldBytes behind.
TEST(StandardErrorChannelTest, TextsGoOutInWholeLinesAtMostAWriteBehind) {
  TempDir dir;
  const std::string path = dir.Path("stderr.txt");
  std::string expected;
  {
    StandardErrorToFile redirect(path);
    StandardErrorChannel channel;
    channel.Write("Found Course definition.");
    EXPECT_EQ(Contents(path), "");
    channel.Flush();
    EXPECT_EQ(Contents(path), "Found Course definition.\n");
    expected = Contents(path);
    for (int i = 0; i < 500; ++i) {
      const std::string text = "ProcessCourseDefinition returned FALSE. " + std::string(i % 7, '.') + std::to_string(i);
      channel.Write(text);
      expected += text + "\n";
      const std::string out = Contents(path);
      ASSERT_TRUE(expected.starts_with(out)) << i;
      ASSERT_EQ(out.back(), '\n') << i;
      ASSERT_LE(expected.size() - out.size(), StandardErrorChannel::kHeldBytes) << i;
    }
    EXPECT_LT(Contents(path).size(), expected.size());
    channel.Write("Found Original Course definition.");
    expected += "Found Original Course definition.\n";
  }
  EXPECT_EQ(Contents(path), expected);
}

// What a load relies on to hold no lock while a text waits for the reader
// of a pipe: a text that would wait is not taken, those taken go out whole,
// and a text longer than the pipe takes at once always counts as one that
// may wait.
TEST(StandardErrorChannelTest, APipeTakesTextsWithoutWaitingUntilItIsFull) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int reader = pipe_fds[0];
  std::string written;
  std::string read_back;
  {
    StandardErrorTo redirect(pipe_fds[1]);
    StandardErrorChannel channel;
    EXPECT_FALSE(channel.WriteWithoutWaiting(std::string(100000, 'x')));
    int taken = 0;
    for (; taken < 100000; ++taken) {  // far more than any pipe holds
      const std::string text = "Found Course definition. " + std::to_string(taken);
      if (!channel.WriteWithoutWaiting(text)) break;
      written += text + "\n";
    }
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, 100000) << "the pipe never filled";
    char buffer[65536];
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    read_back.append(buffer, static_cast<std::size_t>(n));
    EXPECT_TRUE(channel.WriteWithoutWaiting("Found Original Course definition."));
    written += "Found Original Course definition.\n";
  }
  ::fcntl(reader, F_SETFL, O_NONBLOCK);
  char buffer[65536];
  for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) read_back.append(buffer, static_cast<std::size_t>(n));
  ::close(reader);
  EXPECT_EQ(read_back, written);
}

// Whatever is in a pipe, read without waiting.
std::string ReadWhatIsThere(int reader) {
  const int flags = ::fcntl(reader, F_GETFL);
  ::fcntl(reader, F_SETFL, flags | O_NONBLOCK);
  std::string read_back;
  char buffer[65536];
  for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) read_back.append(buffer, static_cast<std::size_t>(n));
  ::fcntl(reader, F_SETFL, flags);
  return read_back;
}

// Texts held while the pipe is full are owed to it: no further text is
// taken without waiting until they are out, so that a load commits before
// it waits rather than holding texts of rows it stores later.
TEST(StandardErrorChannelTest, APipeThatIsFullTakesNoMoreUntilWhatIsHeldIsOut) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int reader = pipe_fds[0];
  const int flags = ::fcntl(pipe_fds[1], F_GETFL);
  ::fcntl(pipe_fds[1], F_SETFL, flags | O_NONBLOCK);
  const std::string filler(4096, '-');
  while (::write(pipe_fds[1], filler.data(), filler.size()) > 0) {
  }
  ::fcntl(pipe_fds[1], F_SETFL, flags);
  {
    StandardErrorTo redirect(pipe_fds[1]);
    StandardErrorChannel channel;
    EXPECT_TRUE(channel.WriteWithoutWaiting("Found Original Course definition."));
    EXPECT_FALSE(channel.FlushWithoutWaiting());
    EXPECT_FALSE(channel.WriteWithoutWaiting("Found Course definition."));
    const std::string filled = ReadWhatIsThere(reader);
    EXPECT_EQ(filled.find_first_not_of('-'), std::string::npos);
    EXPECT_TRUE(channel.WriteWithoutWaiting("Found Course definition."));
    EXPECT_EQ(ReadWhatIsThere(reader), "Found Original Course definition.\n");
    channel.Flush();
    EXPECT_EQ(ReadWhatIsThere(reader), "Found Course definition.\n");
  }
  ::close(reader);
}

// A channel that holds every text back until it is flushed, as standard
// error does, and counts the blocks whose texts are out. Loads may call it
// from a thread of their own.
class HoldingChannel final : public DiagnosticChannel {
 public:
  void Write(std::string_view text) override {
    std::lock_guard lock(mutex_);
    if (before_each_call) before_each_call();
    held_.emplace_back(text);
  }
  void Flush() override {
    std::lock_guard lock(mutex_);
    if (before_each_call) before_each_call();
    for (const std::string& text : held_) {
      if (text.starts_with("Found ")) ++blocks_out_;
    }
    out_.insert(out_.end(), held_.begin(), held_.end());
    held_.clear();
  }
  bool FlushWithoutWaiting() override {
    Flush();
    return true;
  }
  // Blocks whose "Found ..." text is out.
  int BlocksOut() const { return blocks_out_; }
  std::vector<std::string> Out() {
    std::lock_guard lock(mutex_);
    return out_;
  }
  std::function<void()> before_each_call;

 private:
  std::recursive_mutex mutex_;
  std::vector<std::string> held_;
  std::vector<std::string> out_;
  std::atomic<int> blocks_out_ = 0;
};

int StoredBlocks(const std::string& database) {
  return std::stoi(testing::QueryRows(database, "SELECT (SELECT count(*) FROM [OriginalCourse]) +"
                                                " (SELECT count(*) FROM [Course])")
                       .at(0));
}

// Loads 20 pairs through `channel`, looking at the database before every
// call of it, which is after any commit before that call: no block's rows
// may be committed before its texts are out. Returns the commits seen.
template <typename Channel>
int LoadWatchingThatTextsLead(Channel& channel, const std::string& database, const DatabaseSettings& settings) {
  int commits_seen = 0;
  int last_stored = 0;
  channel.before_each_call = [&] {
    const int stored = StoredBlocks(database);
    ASSERT_LE(stored, channel.BlocksOut()) << "rows committed before their texts were out";
    commits_seen += stored != last_stored;
    last_stored = stored;
  };
  LoadDefinitionFile(MakeMemorySource(testing::CoursePairs(0, 20)), database, channel, settings);
  channel.before_each_call = nullptr;
  return commits_seen;
}

std::vector<std::string> FoundTexts(int pairs) {
  std::vector<std::string> texts;
  for (int i = 0; i < pairs; ++i) {
    texts.push_back("Found Original Course definition.");
    texts.push_back("Found Course definition.");
  }
  return texts;
}

// A load killed at any moment has written the texts of every block whose
// rows it committed: held texts go out before each commit. Here every block
// is a batch of its own, and the database is looked at before every call of
// the channel, which is after any commit before it.
TEST(HeldTextsTest, TextsOfABlockAreOutBeforeItsRowsAreCommitted) {
  TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database);
  DatabaseSettings settings;
  settings.session.lock_duration = std::chrono::milliseconds(0);
  settings.turn_for_others = std::chrono::milliseconds(0);
  HoldingChannel channel;
  EXPECT_GT(LoadWatchingThatTextsLead(channel, database, settings), 10);
  EXPECT_EQ(StoredBlocks(database), 40);
  EXPECT_EQ(channel.Out(), FoundTexts(20));
}

// Standard error as a pipe whose reader is slow: a flush without waiting
// finds it full until the reader has read, which it does after the load has
// slept `reader_after` times (on the test's clock); each flush that gets
// through fills it again. A text that must go out waits for the reader, so
// Write takes it. Counts the blocks whose texts are out.
class SlowPipeChannel final : public DiagnosticChannel {
 public:
  SlowPipeChannel(testing::ManualClock& clock, int reader_after) : reader_after_(reader_after) {
    clock.OnSleep([this](Clock::Duration) {
      if (reader_after_ > 0 && ++sleeps_ >= reader_after_) room_ = true;
    });
  }
  void Write(std::string_view text) override {
    if (before_each_call) before_each_call();
    held_.emplace_back(text);
    Out();
  }
  bool WriteWithoutWaiting(std::string_view text) override {
    if (before_each_call) before_each_call();
    held_.emplace_back(text);
    return true;
  }
  void Flush() override { Out(); }
  bool FlushWithoutWaiting() override {
    if (held_.empty()) return true;
    if (!room_) return false;
    Out();
    room_ = false;
    sleeps_ = 0;
    return true;
  }
  int BlocksOut() const { return blocks_out_; }
  std::function<void()> before_each_call;

 private:
  void Out() {
    for (const std::string& text : held_) blocks_out_ += text.starts_with("Found ");
    held_.clear();
  }

  int reader_after_;  // 0: never, until a text must go out
  int sleeps_ = 0;
  bool room_ = false;
  std::vector<std::string> held_;
  int blocks_out_ = 0;
};

// Where a slow reader keeps the texts of a batch back, its commit waits for
// them: a load killed after the commit has written the texts of the rows it
// stored, as with a reader that keeps up.
TEST(HeldTextsTest, ACommitWaitsForASlowReaderToTakeTheTextsOfItsBlocks) {
  TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database);
  testing::ManualClock clock;
  DatabaseSettings settings;
  settings.session.lock_duration = std::chrono::milliseconds(0);
  settings.turn_for_others = std::chrono::milliseconds(0);
  settings.clock = &clock;
  SlowPipeChannel channel(clock, 3);
  EXPECT_GT(LoadWatchingThatTextsLead(channel, database, settings), 10);
  EXPECT_EQ(StoredBlocks(database), 40);
  EXPECT_EQ(channel.BlocksOut(), 40);
}

// A reader that does not read for two seconds is not waited for longer,
// with the commit's lock held: the commit goes ahead, its texts go out
// where the program may wait for the reader (here at the end), and later
// commits do not wait for that reader again.
TEST(HeldTextsTest, ACommitWaitsForAReaderThatDoesNotReadTwoSecondsOnce) {
  TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database);
  testing::ManualClock clock;
  DatabaseSettings settings;
  settings.session.lock_duration = std::chrono::milliseconds(0);
  settings.turn_for_others = std::chrono::milliseconds(0);
  settings.clock = &clock;
  SlowPipeChannel channel(clock, 0);
  LoadDefinitionFile(MakeMemorySource(testing::CoursePairs(0, 5)), database, channel, settings);
  EXPECT_EQ(StoredBlocks(database), 10);
  EXPECT_EQ(clock.TakeSleeps(), std::vector<Clock::Duration>(2000, std::chrono::milliseconds(1)));
  EXPECT_EQ(channel.BlocksOut(), 10);
}

// The texts are out while a load waits for another program's lock: a
// reader of standard error is not kept behind by the wait.
TEST(HeldTextsTest, TextsAreOutWhileALoadWaitsForALock) {
  TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  DatabaseSettings settings;
  settings.lock_wait = std::chrono::minutes(10);  // whatever the machine's speed
  settings.lock_notice_after = std::chrono::minutes(10);
  HoldingChannel channel;
  std::thread load([&] { LoadDefinitionFile(MakeMemorySource(testing::CoursePairs(0, 3)), database, channel, settings); });
  // Only a hang fails: the text is out at once, or never while the lock is held.
  EXPECT_TRUE(testing::Await([&] { return channel.BlocksOut() > 0; }));
  EXPECT_EQ(channel.BlocksOut(), 1);
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  load.join();
  EXPECT_EQ(channel.Out(), FoundTexts(3));
  EXPECT_EQ(StoredBlocks(database), 6);
}

// Definition bytes in parts: before each part after the first, the source
// would wait (a pipe whose writer pauses) unless it is a file; `before_part`
// runs as a part is read. A part "throw" fails, as a disk that fails.
class PartedSource final : public ByteSource {
 public:
  PartedSource(std::vector<std::string> parts, std::function<void(std::size_t part)> before_part, bool pauses = true)
      : parts_(std::move(parts)), before_part_(std::move(before_part)), pauses_(pauses) {}
  std::size_t Read(char* buffer, std::size_t capacity) override {
    if (offset_ == 0 && next_ < parts_.size()) before_part_(next_);
    if (next_ == parts_.size()) return 0;
    const std::string& part = parts_[next_];
    if (part == "throw") throw std::system_error(std::make_error_code(std::errc::io_error), "cannot read the file");
    const std::size_t n = part.copy(buffer, capacity, offset_);
    offset_ += n;
    if (offset_ == part.size()) {
      ++next_;
      offset_ = 0;
    }
    return n;
  }
  bool WouldWait() override { return pauses_ && next_ > 0 && offset_ == 0; }

 private:
  std::vector<std::string> parts_;
  std::function<void(std::size_t)> before_part_;
  bool pauses_;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;
};

// Also where nothing is committed: a database that cannot be opened.
TEST(HeldTextsTest, TextsAreOutBeforeALoadWaitsForInput) {
  TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database);
  for (const std::string& name : {database, dir.Path("missing.db")}) {
    SCOPED_TRACE(name);
    HoldingChannel channel;
    std::vector<int> out_before_part;
    auto source = std::make_unique<PartedSource>(
        std::vector<std::string>{testing::CoursePairs(0, 5), testing::CoursePairs(5, 3)},
        [&](std::size_t) { out_before_part.push_back(channel.BlocksOut()); });
    LoadDefinitionFile(std::move(source), name, channel);
    EXPECT_EQ(out_before_part, (std::vector<int>{0, 10}));
    EXPECT_EQ(channel.BlocksOut(), 16);
  }
  EXPECT_EQ(StoredBlocks(database), 16);
}

// An exception that ends a load (a disk that fails while the file is
// read) leaves the texts of its blocks out on standard error, before the
// program says why it stopped; also where nothing was committed.
TEST(HeldTextsTest, ALoadThatFailsHasWrittenItsTextsWhenItThrows) {
  TempDir dir;
  const std::string database = dir.Path("courses.db");
  testing::CreateCourseDatabase(database);
  for (const std::string& name : {database, dir.Path("missing.db")}) {
    SCOPED_TRACE(name);
    const std::string path = dir.Path("stderr.txt");
    std::string when_thrown;
    {
      StandardErrorToFile redirect(path);
      StandardErrorChannel channel;
      auto source = std::make_unique<PartedSource>(std::vector<std::string>{testing::CoursePairs(0, 2), "throw"},
                                                    [](std::size_t) {}, /*pauses=*/false);
      EXPECT_THROW(LoadDefinitionFile(std::move(source), name, channel), std::system_error);
      when_thrown = Contents(path);
    }
    EXPECT_EQ(when_thrown, Contents(path));
    EXPECT_TRUE(when_thrown.starts_with("Found Original Course definition.\n")) << when_thrown;
    std::size_t blocks = 0;
    for (std::size_t at = 0; (at = when_thrown.find("\nFound ", at)) != std::string::npos; ++at) ++blocks;
    EXPECT_EQ(blocks, 3u) << when_thrown;  // after the first
  }
  EXPECT_EQ(StoredBlocks(database), 4);
}

}  // namespace
}  // namespace quorvane
