#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "app/StandardErrorChannel.h"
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

TEST(StandardErrorChannelTest, EachTextIsOutAsSoonAsItIsWritten) {
  // A load may run for hours or be killed: nothing waits in a buffer.
  TempDir dir;
  const std::string path = dir.Path("stderr.txt");
  StandardErrorToFile redirect(path);
  StandardErrorChannel channel;
  channel.Write("Found Course definition.");
  EXPECT_EQ(Contents(path), "Found Course definition.\n");
  channel.Write("ProcessCourseDefinition returned FALSE.");
  EXPECT_EQ(Contents(path), "Found Course definition.\nProcessCourseDefinition returned FALSE.\n");
}

// What a load relies on to hold no lock while a text waits for the reader
// of a pipe: a text that would wait is not written, one that would not
// goes out whole, and a text longer than the pipe takes at once always
// counts as one that may wait.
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

}  // namespace
}  // namespace quorvane
