/*
 * Checks how a byte source is cut into lines: line ends, byte-order marks, UTF-16 input, the end
 * mark, the length limit and read failures. Most cases pair input bytes with the lines expected
 * from them and go through ReadAll, which drains one reader and checks its state at the end. Many
 * of the same bytes are served in pieces of several sizes, so that a result which depends on where
 * a read breaks off shows up. Tests that expect an exception drive a LineReader themselves. The
 * last test covers paths that must not open as a source.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "definition/FileSources.h"
#include "definition/LineReader.h"
#include "support/LoadFiles.h"

namespace quorvane {
namespace {

// Hands out at most `step` bytes per read, so lines, CRLF pairs and the
// byte-order mark arrive split across reads; optionally fails at the end.
class TrickleSource final : public ByteSource {
 public:
  TrickleSource(std::string bytes, std::size_t step, bool fail_at_end = false)
      : bytes_(std::move(bytes)), step_(step), fail_at_end_(fail_at_end) {}
  std::size_t Read(char* buffer, std::size_t capacity) override {
    // Throws only once all bytes have been handed out, so a reader that stops before asking again
    // never meets the failure.
    if (position_ == bytes_.size() && fail_at_end_) throw std::system_error(EIO, std::generic_category(), "read");
    // At the end the remaining count makes this 0, which is how a source reports its end. Three
    // bytes with a step of 2 come as 2, 1 and then 0.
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
  // Starts non-empty so that the check after the loop proves that ReadLine clears the view at the
  // end, even for an empty file.
  std::string_view line = "garbage";
  while (reader.ReadLine(line)) lines.emplace_back(line);
  EXPECT_TRUE(line.empty());
  EXPECT_FALSE(reader.ReadLine(line)) << "stays at the end";
  // The calls that found the end must not have counted: "a\nlast" leaves the number at 2.
  EXPECT_EQ(reader.LineNumber(), lines.size());
  return lines;
}

struct LinesCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(LineReaderTest, SplitsLinesByTextRules) {
  // Some literals are split after a hex escape because \x takes in every hex digit that follows:
  // "\x1a" "c" written as one would read as \x1ac.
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
    // A step of 1 parts every CRLF pair and byte-order mark; 2 and 3 move the breaks to other
    // places.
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
  // These lines take 8 to 12 bytes with their ends, so their starts fall at shifting offsets
  // against the buffer.
  for (int i = 0; i < 20000; ++i) {
    expected.push_back("line " + std::to_string(i));
    bytes += expected.back() + "\r\n";
  }
  // Has no line end, so a line longer than the buffer must also be completed by the end of the
  // input.
  bytes += long_line;
  expected.push_back(long_line);
  EXPECT_EQ(ReadAll(MakeMemorySource(bytes)), expected);
}

TEST(LineReaderTest, ReadsUtf16WithItsByteOrderMarkAsItsUtf8) {
  // A surrogate without its partner becomes U+FFFD, the bytes EF BF BD, and reading goes on after
  // it. U+1A1A holds byte 26 in both halves yet ends nothing: only the whole character U+001A
  // does.
  const struct {
    const char* name;
    std::u16string text;
    std::vector<std::string> lines;  // as the same text saved as UTF-8 gives them
  } cases[] = {
      {"line ends", u"#NewCourse\r\nCourseID C1\nlast", {"#NewCourse", "CourseID C1", "last"}},
      {"letters beyond ASCII", u"Caf\u00E9 \u20AC \u011A", {"Caf\xC3\xA9 \xE2\x82\xAC \xC4\x9A"}},
      {"a surrogate pair", u"\U0001F600!", {"\xF0\x9F\x98\x80!"}},
      {"a lone surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b\n" + char16_t(0xDC00),
       {"a\xEF\xBF\xBD" "b", "\xEF\xBF\xBD"}},
      {"a character 26 ends the file", u"a\n\u001Ab\n", {"a"}},
      {"a byte 26 inside a character does not", u"\u1A1A\n", {"\xE1\xA8\x9A"}},
      {"a UTF-8 mark after the UTF-16 one stays", u"\uFEFFa", {"\xEF\xBB\xBF" "a"}},
      {"mark alone", u"", {}},
  };
  for (const auto& [name, text, expected] : cases) {
    for (const bool big_endian : {false, true}) {
      const std::string bytes = testing::Utf16File(text, big_endian);
      // Odd steps break inside a 16-bit unit, and 2 parts the surrogate pair. At 64 even the
      // longest text, 28 units or 56 bytes, arrives in one read with its two-byte mark.
      for (const std::size_t step : {1, 2, 3, 64}) {
        EXPECT_EQ(ReadAll(std::make_unique<TrickleSource>(bytes, step)), expected)
            << name << (big_endian ? " big endian" : " little endian") << " step " << step;
      }
    }
  }
  // An odd byte at the end is no character.
  EXPECT_EQ(ReadAll(MakeMemorySource(std::string("\xFF\xFE" "a\0b", 5))), (std::vector<std::string>{"a\xEF\xBF\xBD"}));
  // Without its mark UTF-16 is taken for the bytes it is.
  EXPECT_EQ(ReadAll(MakeMemorySource(std::string("a\0\n\0", 4))), (std::vector<std::string>{std::string("a\0", 2), std::string("\0", 1)}));
}

// Endless bytes without a line feed, counting what was read.
class EndlessSource final : public ByteSource {
 public:
  explicit EndlessSource(char byte) : byte_(byte) {}
  // Fills whatever it is offered and never returns 0, so only the reader's own limit can end the
  // line.
  std::size_t Read(char* buffer, std::size_t capacity) override {
    std::memset(buffer, byte_, capacity);
    read_ += capacity;
    return capacity;
  }
  std::size_t BytesRead() const { return read_; }

 private:
  char byte_;
  std::size_t read_ = 0;
};

TEST(LineReaderTest, GivesUpALineLongerThanTheLongestAfterReadingNoFurther) {
  // Not a multiple of the buffer size, so the limit is reached partway through a buffer.
  constexpr std::size_t kLongest = 4 * LineReader::kBufferSize + 10;
  for (const char byte : {'\0', 'x'}) {
    auto endless = std::make_unique<EndlessSource>(byte);
    // Taken before the move, since the reader owns the source afterwards; it is good only while
    // the reader keeps that source.
    const EndlessSource& source = *endless;
    LineReader reader(std::move(endless), {}, kLongest);
    std::string_view line;
    try {
      reader.ReadLine(line);
      ADD_FAILURE() << "an endless line was read";
    } catch (const LineTooLong& too_long) {
      EXPECT_EQ(too_long.Line(), 1u);
      EXPECT_STREQ(too_long.what(),
                   ("line 1 is longer than " + std::to_string(kLongest) +
                    " bytes, more than any course database stores in a value")
                       .c_str());
    }
    // Allows one buffer and one byte beyond the limit, five buffers and 11 bytes in all.
    EXPECT_LE(source.BytesRead(), kLongest + LineReader::kBufferSize + 1);
    EXPECT_FALSE(reader.ReadLine(line)) << "the reader ends there";
  }

  // The longest line itself is read, with either line end, and so is a
  // line after one that is too long only when it is not reached.
  const std::string longest(kLongest, 'n');
  // The limit counts the text without its line end. In the case with "\r\r\n" only the last CR
  // belongs to the end, so the line is one byte too long.
  const struct {
    std::string bytes;
    std::vector<std::string> lines;  // before the line that is too long
    std::size_t too_long;            // its number, 0 for none
  } cases[] = {
      {"a\n" + longest + "\r\nb\n", {"a", longest, "b"}, 0},
      {longest, {longest}, 0},
      {"a\n" + longest + "n\nb\n", {"a"}, 2},
      {"a\n" + longest + "\r\r\n", {"a"}, 2},
      {longest + "n", {}, 1},
  };
  for (const auto& [bytes, lines, too_long] : cases) {
    for (const std::size_t step : {std::size_t{1000}, LineReader::kBufferSize}) {
      LineReader reader(std::make_unique<TrickleSource>(bytes, step), {}, kLongest);
      std::vector<std::string> read;
      std::string_view line;
      // Line numbers start at 1, so 0 can stand for no exception, as it does in the table.
      std::size_t thrown = 0;
      try {
        while (reader.ReadLine(line)) read.emplace_back(line);
      } catch (const LineTooLong& error) {
        thrown = error.Line();
      }
      // Lines before the one that is too long must still have been delivered.
      EXPECT_EQ(read, lines) << "step " << step;
      EXPECT_EQ(thrown, too_long) << "step " << step;
    }
  }
}

TEST(LineReaderTest, ReadFailureIsRaisedNotTakenForTheEnd) {
  // The first read hands over all three bytes and the next one throws. The second line has no end
  // yet, so the reader must ask for more; taking the failure for the end would return "b" as a
  // complete last line.
  LineReader reader(std::make_unique<TrickleSource>("a\nb", 64, /*fail_at_end=*/true));
  std::string_view line;
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_THROW(reader.ReadLine(line), std::system_error);
}

TEST(LineReaderTest, NothingAfterByte26IsRead) {
  // The source fails when read past its bytes: the reader must stop at the mark.
  for (const std::size_t step : {1, 2, 64}) {
    // ReadAll asks once more after the end, so that call must not touch the source either: a read
    // past the four bytes would throw out of ReadAll.
    EXPECT_EQ(ReadAll(std::make_unique<TrickleSource>("a\nb\x1a", step, /*fail_at_end=*/true)),
              (std::vector<std::string>{"a", "b"}))
        << "step " << step;
  }
}

TEST(FileSourceTest, RefusesMissingFilesAndDirectories) {
  EXPECT_EQ(OpenFileSource("/nonexistent/quorvane/defs.txt"), nullptr);
  EXPECT_EQ(OpenFileSource("/"), nullptr);
  // The 15 bytes are the 13 of the path, a NUL and an x. Passed on as a C string, the name would
  // be cut at the NUL and could open a different file from the one asked for.
  EXPECT_EQ(OpenFileSource(std::string("/etc/hostname\0x", 15)), nullptr);
}

}  // namespace
}  // namespace quorvane
