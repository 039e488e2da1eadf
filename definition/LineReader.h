#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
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

// A line longer than the reader takes (LineReader::kLongestLine): no value
// in it could be stored, and the reader gathers no more of it.
class LineTooLong : public std::length_error {
 public:
  LineTooLong(std::size_t line, std::size_t longest);
  std::size_t Line() const { return line_; }

 private:
  std::size_t line_;
};

// The line read: splits a byte source into lines by the definition file's
// text rules. A line feed ends a line, a carriage return right before it
// belongs to the line end, a byte 26 ends the file, and a UTF-8 byte-order
// mark at the very start is skipped. A file that starts with a UTF-16
// byte-order mark (either byte order) is read as the UTF-8 of its text, the
// bytes of the same text saved as UTF-8; without the mark UTF-16 is not
// guessed at.
class LineReader {
 public:
  // Bytes read from the source at a time. A longer line is gathered across
  // reads; most lines are handed out where they lie in the buffer.
  static constexpr std::size_t kBufferSize = 64 * 1024;

  // The longest line, without its line end: the longest value that any
  // course database stores (PostgreSQL's, 1 GiB less a few bytes), with
  // room for its key, quotes and white space. Gathering a longer one would
  // cost memory for a value that nothing can store, and a line that never
  // ends (a device, a file without line feeds) memory without bound.
  static constexpr std::size_t kLongestLine = (std::size_t{1} << 30) + kBufferSize;

  // The memory for lines gathered across reads that the reader keeps for
  // the next such line.
  static constexpr std::size_t kKeptSpill = 1 << 20;

  // `before_wait` runs before a read that would wait for its data, so that
  // the caller holds no lock meanwhile. `longest_line`, at least
  // kBufferSize, bounds the lines that ReadLine gathers.
  explicit LineReader(std::unique_ptr<ByteSource> source, std::function<void()> before_wait = {},
                      std::size_t longest_line = kLongestLine);

  // Sets `line` to the next line, its line end removed. The view stays valid
  // until the next call. Returns false, with `line` empty, once the data is
  // exhausted, and on every later call. Throws LineTooLong, having read no
  // more than a buffer past the longest line, when the next line is longer.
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

  // Lets go of the memory that a long line was gathered in, once nothing
  // looks at the line any more: a long value copied out of it is then not
  // held twice while the block's writers run.
  void ReleaseLongLine() {
    if (spill_.capacity() > kKeptSpill) std::string().swap(spill_);
  }

 private:
  // ReadLine where the buffer holds no whole line: at the start, at the end
  // of the data and where a line runs past the buffer.
  bool ReadLineAcrossReads(std::string_view& line);
  // Reads from the source, up to the first byte 26 and never past it.
  std::size_t ReadSource(char* into, std::size_t capacity);
  bool Fill();
  // Skips a UTF-8 byte-order mark; after a UTF-16 one, reads the source
  // through a decoder.
  void ReadByteOrderMark();
  // Appends the part of a line that runs past the buffer to spill_.
  void Spill(const char* part, std::size_t size);

  std::unique_ptr<ByteSource> source_;
  std::function<void()> before_wait_;
  std::unique_ptr<char[]> buffer_;
  std::size_t longest_line_;
  std::string spill_;  // a line that runs past the end of the buffer
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t line_number_ = 0;
  bool started_ = false;
  bool at_end_mark_ = false;
  bool exhausted_ = false;
};

}  // namespace quorvane
