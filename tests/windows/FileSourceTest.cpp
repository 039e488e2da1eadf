// The definition file on Windows: opened read-only, sharing reads but not
// writes, by a UTF-8 path.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>

#include "definition/FileSources.h"
#include "common/WindowsText.h"
#include "support/TempDir.h"

namespace quorvane {
namespace {

using testing::TempDir;

// A handle of another program, closed when the object goes.
class OtherHandle {
 public:
  // OPEN_ALWAYS creates a missing file, which the UTF-8 test uses to make its own. On success it
  // may still set an error code for a file that existed, so Error means something only when IsOpen
  // is false.
  OtherHandle(const std::string& path, DWORD access, DWORD share)
      : handle_(::CreateFileW(WideFromUtf8(path).c_str(), access, share, nullptr, OPEN_ALWAYS, 0, nullptr)),
        error_(::GetLastError()) {}
  ~OtherHandle() {
    if (IsOpen()) ::CloseHandle(handle_);
  }
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  DWORD Error() const { return error_; }

 private:
  // Declared before error_, and so initialized first: GetLastError has to follow CreateFileW.
  HANDLE handle_;
  DWORD error_;
};

std::string ReadAll(ByteSource& source) {
  std::string text;
  char buffer[4096];
  while (const std::size_t n = source.Read(buffer, sizeof buffer)) text.append(buffer, n);
  return text;
}

TEST(WindowsFileSourceTest, OthersMayReadButNotWriteWhileItIsOpen) {
  TempDir dir;
  std::string content;
  // Comes to 228890 bytes, so ReadAll with its 4096-byte buffer needs at least 56 reads that
  // return data.
  for (int i = 0; i < 20000; ++i) content += "line " + std::to_string(i) + "\r\n";
  const std::string path = dir.Write("defs.txt", content);
  const auto source = OpenFileSource(path);
  ASSERT_TRUE(source);
  const OtherHandle reader(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_TRUE(reader.IsOpen());
  // Both other handles share reading and writing, so only the source's own share mode can refuse
  // this one.
  const OtherHandle writer(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_EQ(writer.Error(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(ReadAll(*source), content) << "bytes as they are, carriage returns included";
}

TEST(WindowsFileSourceTest, FileThatAnotherProgramHoldsIsOpenedOnlyWhenItReadsAndShares) {
  struct Case {
    const char* name;
    DWORD access;
    DWORD share;
    bool opens;
  };
  // Windows checks sharing both ways: each handle's access must be allowed by the other's share
  // mode. The first case fails on what the source shares, the third on what the other program
  // shares.
  const Case cases[] = {
      {"open for writing, sharing everything", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {"open for reading, sharing reads", GENERIC_READ, FILE_SHARE_READ, true},
      {"open for reading, sharing nothing", GENERIC_READ, 0, false},
  };
  TempDir dir;
  const std::string path = dir.Write("defs.txt", "#END\n");
  for (const auto& [name, access, share, opens] : cases) {
    // Closed at the end of each turn, so that no case affects the next and the file is free after
    // the loop.
    const OtherHandle other(path, access, share);
    ASSERT_TRUE(other.IsOpen()) << name;
    EXPECT_EQ(OpenFileSource(path) != nullptr, opens) << name;
  }
  EXPECT_TRUE(OpenFileSource(path)) << "free again";
}

TEST(WindowsFileSourceTest, PathsThatNameNoFileAreRefusedWithTheReasonInErrno) {
  TempDir dir;
  dir.Write("defs.txt", "x");
  // The last path holds a zero character. Cut there, it would name the existing defs.txt and open,
  // so EINVAL shows that the whole string is examined.
  const std::pair<std::string, int> cases[] = {
      {dir.Path("missing.txt"), ENOENT},
      {dir.Path("no folder\\defs.txt"), ENOENT},
      {dir.Path(""), EACCES},  // a directory
      {dir.Path("defs.txt") + std::string(1, '\0') + "x", EINVAL},
  };
  for (const auto& [path, error] : cases) {
    // Cleared so that the code left by the previous case cannot pass for this one's.
    errno = 0;
    EXPECT_FALSE(OpenFileSource(path)) << path;
    EXPECT_EQ(errno, error) << path;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path("missing.txt"))) << "never created";
  // This handle shares everything, so the refusal comes from the source not sharing writes.
  const OtherHandle writer(dir.Path("defs.txt"), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  errno = 0;
  EXPECT_FALSE(OpenFileSource(dir.Path("defs.txt")));
  EXPECT_EQ(errno, EACCES) << "open for writing in another program";
}

// The characters take two, three and four bytes in UTF-8, the last one a surrogate pair in UTF-16.
// Path("") ends in a separator, so the name can be appended directly.
TEST(WindowsFileSourceTest, Utf8PathsAreOpened) {
  TempDir dir;
  // Joined as bytes: a std::filesystem::path would go through the ANSI code page.
  const std::string path = dir.Path("") + "d\xC3\xA9" "fs \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.txt";
  {
    // Shares nothing, so it has to be closed by the end of this block before the source can open
    // the file.
    const OtherHandle maker(path, GENERIC_WRITE, 0);
    ASSERT_TRUE(maker.IsOpen());
  }
  const auto source = OpenFileSource(path);
  ASSERT_TRUE(source);
  EXPECT_EQ(ReadAll(*source), "");
}

// Takes one pipe through its states in order: empty, holding bytes, drained, and abandoned by its
// writer. Each expectation depends on the steps before it.
TEST(WindowsFileSourceTest, OnlyAPipeWithNothingInItWouldWait) {
  TempDir dir;
  const auto file = OpenFileSource(dir.Write("defs.txt", ""));
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->WouldWait()) << "a file on disk, even at its end";

  // The process id keeps test programs running at the same time from using the same pipe.
  const std::string name = "\\\\.\\pipe\\quorvane-test-" + std::to_string(::GetCurrentProcessId());
  const HANDLE writer = ::CreateNamedPipeW(WideFromUtf8(name).c_str(), PIPE_ACCESS_OUTBOUND,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // Opening the name connects the source as the pipe's client, which is why ConnectNamedPipe below
  // returns zero with ERROR_PIPE_CONNECTED.
  const auto pipe = OpenFileSource(name);
  ASSERT_TRUE(pipe);
  // Connected already: the call only confirms it.
  ASSERT_FALSE(::ConnectNamedPipe(writer, nullptr));
  ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
  EXPECT_TRUE(pipe->WouldWait()) << "nothing written yet";
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(writer, "#END\n", 5, &written, nullptr));
  EXPECT_FALSE(pipe->WouldWait()) << "bytes are there";
  char buffer[16];
  // Asks for 16 bytes and gets the 5 that are there: a read from a byte pipe does not wait to fill
  // the buffer.
  EXPECT_EQ(pipe->Read(buffer, sizeof buffer), 5u);
  EXPECT_TRUE(pipe->WouldWait()) << "all read, the writer still there";
  ::CloseHandle(writer);
  EXPECT_FALSE(pipe->WouldWait()) << "the writer gone: a read ends at once";
  // A pipe whose writer has gone reads as an ordinary end of input, like the end of a file.
  EXPECT_EQ(pipe->Read(buffer, sizeof buffer), 0u);
}

}  // namespace
}  // namespace quorvane
