/*
 * Checks how LineReader turns a stream of bytes into lines, and when OpenFileSource refuses a
 * path. Most tests run ReadAll over a source and compare the lines it collects; the bytes come
 * whole from memory or in small pieces from TrickleSource, and the result must not depend on how
 * they are cut. TrickleSource can also throw once its bytes are used up, which shows whether the
 * reader asks for more than it should.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "definition/FileSources.h"
#include "definition/LineReader.h"

namespace quorvane {
namespace {

// Hands out at most `step` bytes per read, so lines, CRLF pairs and the
// byte-order mark arrive split across reads; optionally fails at the end.
class TrickleSource final : public ByteSource {
 public:
  TrickleSource(std::string bytes, std::size_t step, bool fail_at_end = false)
      : bytes_(std::move(bytes)), step_(step), fail_at_end_(fail_at_end) {}
  std::size_t Read(char* buffer, std::size_t capacity) override {
    // Thrown only when a read finds no bytes left, so everything before the failure is delivered
    // first.
    if (position_ == bytes_.size() && fail_at_end_) throw std::system_error(EIO, std::generic_category(), "read");
    // With a step of 1, "a\r\n" takes three reads. Once the bytes run out this is 0, which marks
    // the end.
    const std::size_t n = std::min({capacity, step_, bytes_.size() - position_});
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t step_;
  bool fail_at_end_;
  std::size_t position_ = 0;
};

// Reads every line; each view must hold its line until the next read.
std::vector<std::string> ReadAll(std::unique_ptr<ByteSource> source) {
  LineReader reader(std::move(source));
  std::vector<std::string> lines;
  // Starts non-empty so that the check after the loop proves ReadLine clears the view at the end.
  std::string_view line = "garbage";
  while (reader.ReadLine(line)) lines.emplace_back(line);
  EXPECT_TRUE(line.empty());
  EXPECT_FALSE(reader.ReadLine(line)) << "stays at the end";
  // The failed calls at the end must not advance the line number.
  EXPECT_EQ(reader.LineNumber(), lines.size());
  return lines;
}

struct LinesCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(LineReaderTest, SplitsLinesByTextRules) {
  // Some literals are split after a hex escape because the escape would otherwise swallow a
  // following letter such as c or b as another hex digit.
  const LinesCase cases[] = {
      {"line feeds", "a\nb\n", {"a", "b"}},
      {"carriage return and line feed", "a\r\nb\r\n", {"a", "b"}},
      {"lone carriage return stays", "a\rb\nc\r", {"a\rb", "c\r"}},
      {"only one CR belongs to the end", "a\r\r\n", {"a\r"}},
      {"last line without end", "a\nlast", {"a", "last"}},
      {"empty lines count", "\n\n", {"", ""}},
      {"empty file", "", {}},
      {"byte 26 ends the file", "a\nb\x1a" "c\nd\n", {"a", "b"}},
      {"byte 26 at a line start", "a\n\x1a" "b\n", {"a"}},
      {"byte-order mark skipped", "\xEF\xBB\xBF#NewCourse\n", {"#NewCourse"}},
      {"byte-order mark only at the start", "a\n\xEF\xBB\xBF" "b", {"a", "\xEF\xBB\xBF" "b"}},
      {"NUL kept inside a line", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
      {"carriage returns only", "\r\r\r", {"\r\r\r"}},
  };
  for (const auto& [name, bytes, expected] : cases) {
    EXPECT_EQ(ReadAll(MakeMemorySource(bytes)), expected) << name;
    for (const std::size_t step : {1, 2, 3}) {
      EXPECT_EQ(ReadAll(std::make_unique<TrickleSource>(bytes, step)), expected) << name << " step " << step;
    }
  }
}

TEST(LineReaderTest, DeliversLongLinesWhole) {
  // Longer than the reader's buffer, and lines that straddle its refills.
  const std::string long_line(2 * LineReader::kBufferSize + 1, 'x');
  std::string bytes = long_line + "\r\n" + long_line + "\n";
  std::vector<std::string> expected{long_line, long_line};
  // Lines of varying length make the refills fall at different places within a line or its CRLF.
  for (int i = 0; i < 20000; ++i) {
    expected.push_back("line " + std::to_string(i));
    bytes += expected.back() + "\r\n";
  }
  bytes += long_line;
  expected.push_back(long_line);
  EXPECT_EQ(ReadAll(MakeMemorySource(bytes)), expected);
}

TEST(LineReaderTest, ReadFailureIsRaisedNotTakenForTheEnd) {
  // The second line has no end, so the reader must ask for more and meets the error; "b" must not
  // pass for a complete last line.
  LineReader reader(std::make_unique<TrickleSource>("a\nb", 64, /*fail_at_end=*/true));
  std::string_view line;
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_THROW(reader.ReadLine(line), std::system_error);
}

TEST(LineReaderTest, NothingAfterByte26IsRead) {
  // The source fails when read past its bytes: the reader must stop at the mark.
  for (const std::size_t step : {1, 2, 64}) {
    // ReadAll calls ReadLine once more after the end, so this also proves that the mark is
    // remembered and the source left alone.
    EXPECT_EQ(ReadAll(std::make_unique<TrickleSource>("a\nb\x1a", step, /*fail_at_end=*/true)),
              (std::vector<std::string>{"a", "b"}))
        << "step " << step;
  }
}

TEST(FileSourceTest, RefusesMissingFilesAndDirectories) {
  EXPECT_EQ(OpenFileSource("/nonexistent/quorvane/defs.txt"), nullptr);
  EXPECT_EQ(OpenFileSource("/"), nullptr);
  // The string is 15 bytes with a NUL after the 13 of "/etc/hostname"; passed on as a C string it
  // would name that shorter path instead.
  EXPECT_EQ(OpenFileSource(std::string("/etc/hostname\0x", 15)), nullptr);
}

}  // namespace
}  // namespace quorvane
