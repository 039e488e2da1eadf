#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorvane {

// Where the bytes of a definition file come from. Read returns 0 only at the
// end of the data and throws std::system_error when reading fails.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::size_t Read(char* buffer, std::size_t capacity) = 0;
  // True when Read would wait for data that is not there yet (a pipe whose
  // writer pauses); never for a file on disk.
  virtual bool WouldWait() { return false; }
};

// The line read: splits a byte source into lines by the definition file's
// text rules. A line feed ends a line, a carriage return right before it
// belongs to the line end, a byte 26 ends the file, and a UTF-8 byte-order
// mark at the very start is skipped. Lines may be of any length.
class LineReader {
 public:
  // Bytes read from the source at a time. A longer line is gathered across
  // reads; most lines are handed out where they lie in the buffer.
  static constexpr std::size_t kBufferSize = 64 * 1024;

  // `before_wait` runs before a read that would wait for its data, so that
  // the caller holds no lock meanwhile.
  explicit LineReader(std::unique_ptr<ByteSource> source, std::function<void()> before_wait = {});

  // Sets `line` to the next line, its line end removed. The view stays valid
  // until the next call. Returns false, with `line` empty, once the data is
  // exhausted, and on every later call.
  bool ReadLine(std::string_view& line) {
    // Most lines lie whole in the buffer: those are handed out here.
    if (begin_ < end_) {
      const char* chunk = buffer_.get() + begin_;
      if (const auto* feed = static_cast<const char*>(std::memchr(chunk, '\n', end_ - begin_))) {
        std::size_t length = static_cast<std::size_t>(feed - chunk);
        begin_ += length + 1;
        if (length > 0 && chunk[length - 1] == '\r') --length;
        line = std::string_view(chunk, length);
        ++line_number_;
        return true;
      }
    }
    return ReadLineAcrossReads(line);
  }

  // Number of the line that the last successful ReadLine delivered (1-based);
  // 0 before the first.
  std::size_t LineNumber() const { return line_number_; }

 private:
  // ReadLine where the buffer holds no whole line: at the start, at the end
  // of the data and where a line runs past the buffer.
  bool ReadLineAcrossReads(std::string_view& line);
  // Reads from the source, up to the first byte 26 and never past it.
  std::size_t ReadSource(char* into, std::size_t capacity);
  bool Fill();
  void SkipByteOrderMark();

  std::unique_ptr<ByteSource> source_;
  std::function<void()> before_wait_;
  std::unique_ptr<char[]> buffer_;
  std::string spill_;  // a line that runs past the end of the buffer
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t line_number_ = 0;
  bool started_ = false;
  bool at_end_mark_ = false;
  bool exhausted_ = false;
};

}  // namespace quorvane
