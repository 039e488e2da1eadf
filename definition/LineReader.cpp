#include "definition/LineReader.h"

#include <algorithm>
#include <cstring>

#include "common/Utf16Text.h"

namespace quorvane {
namespace {

constexpr char kEndOfFileMark = 26;

// The UTF-8 of a UTF-16 source: the reader's rules (line ends, the byte 26)
// then apply to it as to the same text saved as UTF-8.
class Utf16Source final : public ByteSource {
 public:
  // `first`: what was read of the source after its byte-order mark.
  Utf16Source(std::unique_ptr<ByteSource> raw, bool big_endian, std::string_view first)
      : raw_(std::move(raw)), raw_piece_(new char[kRawPiece]), decoder_(big_endian) {
    decoder_.Decode(first, decoded_);
  }

  std::size_t Read(char* buffer, std::size_t capacity) override {
    while (taken_ == decoded_.size()) {
      if (ended_) return 0;
      decoded_.clear();
      taken_ = 0;
      const std::size_t n = raw_->Read(raw_piece_.get(), kRawPiece);
      if (n == 0) {
        decoder_.Finish(decoded_);
        ended_ = true;
      } else {
        decoder_.Decode({raw_piece_.get(), n}, decoded_);
      }
    }
    const std::size_t n = std::min(capacity, decoded_.size() - taken_);
    std::memcpy(buffer, decoded_.data() + taken_, n);
    taken_ += n;
    return n;
  }

  bool WouldWait() override { return taken_ == decoded_.size() && !ended_ && raw_->WouldWait(); }

 private:
  static constexpr std::size_t kRawPiece = LineReader::kBufferSize;

  std::unique_ptr<ByteSource> raw_;
  std::unique_ptr<char[]> raw_piece_;
  Utf16Decoder decoder_;
  std::string decoded_;    // decoded, not yet read
  std::size_t taken_ = 0;  // of decoded_
  bool ended_ = false;
};

std::string TooLongText(std::size_t line, std::size_t longest) {
  return "line " + std::to_string(line) + " is longer than " + std::to_string(longest) +
         " bytes, more than any course database stores in a value";
}

}  // namespace

LineTooLong::LineTooLong(std::size_t line, std::size_t longest)
    : std::length_error(TooLongText(line, longest)), line_(line) {}

LineReader::LineReader(std::unique_ptr<ByteSource> source, std::function<void()> before_wait,
                       std::size_t longest_line)
    : source_(std::move(source)),
      before_wait_(std::move(before_wait)),
      buffer_(new char[kBufferSize]),
      longest_line_(std::max(longest_line, kBufferSize)) {}

std::size_t LineReader::ReadSource(char* into, std::size_t capacity) {
  if (at_end_mark_) return 0;
  if (before_wait_ && source_->WouldWait()) before_wait_();
  const std::size_t n = source_->Read(into, capacity);
  // The data ends at the first byte 26: looked for once per read, not per line.
  if (const auto* mark = static_cast<const char*>(std::memchr(into, kEndOfFileMark, n))) {
    at_end_mark_ = true;
    return static_cast<std::size_t>(mark - into);
  }
  return n;
}

bool LineReader::Fill() {
  begin_ = 0;
  end_ = ReadSource(buffer_.get(), kBufferSize);
  return end_ > 0;
}

void LineReader::ReadByteOrderMark() {
  // The mark may arrive split over several reads; gather up to three bytes,
  // as they are, since in UTF-16 a byte 26 is part of a character. Nothing
  // is read past a byte 26 of any other file.
  const auto utf16 = [](std::string_view start) { return start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF"); };
  while (end_ < 3 && !utf16({buffer_.get(), end_}) && std::memchr(buffer_.get(), kEndOfFileMark, end_) == nullptr) {
    if (before_wait_ && source_->WouldWait()) before_wait_();
    const std::size_t n = source_->Read(buffer_.get() + end_, kBufferSize - end_);
    if (n == 0) break;
    end_ += n;
  }
  const std::string_view start(buffer_.get(), end_);
  if (utf16(start)) {
    source_ = std::make_unique<Utf16Source>(std::move(source_), start.front() == '\xFE', start.substr(2));
    end_ = 0;
    return;
  }
  if (const auto* mark = static_cast<const char*>(std::memchr(start.data(), kEndOfFileMark, start.size()))) {
    at_end_mark_ = true;
    end_ = static_cast<std::size_t>(mark - start.data());
  }
  if (std::string_view(buffer_.get(), end_).starts_with("\xEF\xBB\xBF")) begin_ = 3;
}

void LineReader::Spill(const char* part, std::size_t size) {
  // One byte more than the longest line: the carriage return of its end.
  const std::size_t most = longest_line_ + 1;
  if (size > most - spill_.size()) {
    exhausted_ = true;
    throw LineTooLong(line_number_ + 1, longest_line_);
  }
  // Grown as a string grows, but once past half the longest line straight
  // to it: the copy into the larger memory, which holds both for a moment,
  // then never costs more than the longest line, and nothing grows past it.
  if (spill_.size() + size > spill_.capacity()) {
    const std::size_t grown = std::max(2 * spill_.capacity(), spill_.size() + size);
    spill_.reserve(grown > most / 2 ? most : grown);
  }
  spill_.append(part, size);
}

bool LineReader::ReadLineAcrossReads(std::string_view& line) {
  line = {};
  if (exhausted_) return false;
  if (!started_) {
    started_ = true;
    ReadByteOrderMark();
  }
  // A line that lies whole in the buffer is handed out where it lies; one
  // that runs past the buffer's end is gathered in spill_.
  bool spilled = false;
  for (;;) {
    if (begin_ == end_ && !Fill()) break;
    const char* chunk = buffer_.get() + begin_;
    const std::size_t available = end_ - begin_;
    if (const auto* feed = static_cast<const char*>(std::memchr(chunk, '\n', available))) {
      const auto length = static_cast<std::size_t>(feed - chunk);
      begin_ += length + 1;
      if (spilled) {
        Spill(chunk, length);
        line = spill_;
      } else {
        line = {chunk, length};
      }
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.size() > longest_line_) {
        exhausted_ = true;
        throw LineTooLong(line_number_ + 1, longest_line_);
      }
      ++line_number_;
      return true;
    }
    if (!spilled) spill_.clear();
    Spill(chunk, available);
    spilled = true;
    begin_ = end_;
  }
  // The data is exhausted: what was gathered since the last line end is the
  // last line, kept as it is.
  exhausted_ = true;
  if (!spilled) return false;
  if (spill_.size() > longest_line_) throw LineTooLong(line_number_ + 1, longest_line_);
  line = spill_;
  ++line_number_;
  return true;
}

}  // namespace quorvane
