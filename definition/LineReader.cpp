#include "definition/LineReader.h"

#include <cstring>

namespace quorvane {
namespace {

constexpr char kEndOfFileMark = 26;

}  // namespace

LineReader::LineReader(std::unique_ptr<ByteSource> source, std::function<void()> before_wait)
    : source_(std::move(source)), before_wait_(std::move(before_wait)), buffer_(new char[kBufferSize]) {}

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

void LineReader::SkipByteOrderMark() {
  static constexpr char kMark[] = "\xEF\xBB\xBF";
  // The mark may arrive split over several reads; gather up to three bytes.
  while (end_ - begin_ < 3) {
    if (begin_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    const std::size_t n = ReadSource(buffer_.get() + end_, kBufferSize - end_);
    if (n == 0) break;
    end_ += n;
  }
  if (end_ - begin_ >= 3 && std::memcmp(buffer_.get() + begin_, kMark, 3) == 0) begin_ += 3;
}

bool LineReader::ReadLineAcrossReads(std::string_view& line) {
  line = {};
  if (exhausted_) return false;
  if (!started_) {
    started_ = true;
    SkipByteOrderMark();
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
        spill_.append(chunk, length);
        line = spill_;
      } else {
        line = {chunk, length};
      }
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      ++line_number_;
      return true;
    }
    if (!spilled) spill_.clear();
    spill_.append(chunk, available);
    spilled = true;
    begin_ = end_;
  }
  // The data is exhausted: what was gathered since the last line end is the
  // last line, kept as it is.
  exhausted_ = true;
  if (!spilled) return false;
  line = spill_;
  ++line_number_;
  return true;
}

}  // namespace quorvane
