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

// Sends standard error to a file while the object lives.
class StandardErrorToFile {
 public:
  explicit StandardErrorToFile(const std::string& path) : saved_(::dup(STDERR_FILENO)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StandardErrorToFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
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

}  // namespace
}  // namespace quorvane
