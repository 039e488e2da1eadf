/*
 * Provides byte sources backed by memory and a way to look at the start of a source without losing
 * it. ReadStart takes bytes off the source, then returns a StartReadAgain that replays them before
 * it passes reads on.
 */
#include "definition/FileSources.h"

#include <algorithm>
#include <cstring>

namespace quorvane {
namespace {

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}

  std::size_t Read(char* buffer, std::size_t capacity) override {
    // At the end this is 0, which callers take as the end of the data.
    const std::size_t n = std::min(capacity, bytes_.size() - position_);
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t position_ = 0;
};

// The start read ahead, then the rest of the source.
class StartReadAgain final : public ByteSource {
 public:
  StartReadAgain(std::string start, std::unique_ptr<ByteSource> rest) : start_(std::move(start)), rest_(std::move(rest)) {}

  std::size_t Read(char* buffer, std::size_t capacity) override {
    // One read never joins both parts: with a start of 4 bytes and a capacity of 10, the first
    // call returns 4 and the next goes to the source.
    if (given_ == start_.size()) return rest_->Read(buffer, capacity);
    const std::size_t n = std::min(capacity, start_.size() - given_);
    std::memcpy(buffer, start_.data() + given_, n);
    given_ += n;
    return n;
  }
  bool WouldWait() override { return given_ == start_.size() && rest_->WouldWait(); }

 private:
  std::string start_;
  std::unique_ptr<ByteSource> rest_;
  std::size_t given_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> ReadStart(std::unique_ptr<ByteSource> source, std::size_t count, std::string& start) {
  start.assign(count, '\0');
  std::size_t have = 0;
  while (have < count && !source->WouldWait()) {
    const std::size_t n = source->Read(start.data() + have, count - have);
    if (n == 0) break;
    have += n;
  }
  // Cuts the unused zero bytes: if 8 were asked for and a pipe paused after 3, `start` keeps 3.
  start.resize(have);
  return std::make_unique<StartReadAgain>(start, std::move(source));
}

std::unique_ptr<ByteSource> MakeMemorySource(std::string bytes) {
  return std::make_unique<MemorySource>(std::move(bytes));
}

}  // namespace quorvane
