#include "definition/LineReader.h"

#include <cstring>

namespace quorvane {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr char kEndOfFileMark = 26;

}  // namespace

LineReader::LineReader(std::unique_ptr<ByteSource> source)
    : source_(std::move(source)), buffer_(new char[kBufferSize]) {}

bool LineReader::Fill() {
  begin_ = 0;
  end_ = source_->Read(buffer_.get(), kBufferSize);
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
    const std::size_t n = source_->Read(buffer_.get() + end_, kBufferSize - end_);
    if (n == 0) break;
    end_ += n;
  }
  if (end_ - begin_ >= 3 && std::memcmp(buffer_.get() + begin_, kMark, 3) == 0) begin_ += 3;
}

bool LineReader::ReadLine(std::string_view& line) {
  line = {};
  if (exhausted_) return false;
  if (!started_) {
    started_ = true;
    SkipByteOrderMark();
  }
  // A line that lies whole in the buffer is handed out where it lies; one
  // that runs past the buffer's end is gathered in spill_.
  bool spilled = false;
  bool read_any = false;
  for (;;) {
    if (begin_ == end_ && !Fill()) {
      exhausted_ = true;
      line = spilled ? std::string_view(spill_) : std::string_view();
      break;
    }
    const char* chunk = buffer_.get() + begin_;
    const std::size_t available = end_ - begin_;
    const auto* feed = static_cast<const char*>(std::memchr(chunk, '\n', available));
    const std::size_t span = feed ? static_cast<std::size_t>(feed - chunk) : available;
    if (const auto* mark = static_cast<const char*>(std::memchr(chunk, kEndOfFileMark, span))) {
      const std::size_t length = static_cast<std::size_t>(mark - chunk);
      line = Gather(spilled, chunk, length);
      read_any = read_any || length > 0;
      exhausted_ = true;
      break;
    }
    if (feed) {
      begin_ += span + 1;
      line = Gather(spilled, chunk, span);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      ++line_number_;
      return true;
    }
    if (!spilled) spill_.clear();
    spill_.append(chunk, span);
    spilled = true;
    read_any = read_any || span > 0;
    begin_ = end_;
  }
  if (!read_any) {
    line = {};
    return false;
  }
  ++line_number_;
  return true;
}

bool LineReader::ReadLine(std::string& line) {
  std::string_view view;
  const bool read = ReadLine(view);
  line.assign(view);
  return read;
}

std::string_view LineReader::Gather(bool spilled, const char* chunk, std::size_t length) {
  if (!spilled) return {chunk, length};
  spill_.append(chunk, length);
  return spill_;
}

}  // namespace quorvane
