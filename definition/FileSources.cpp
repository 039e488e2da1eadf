/*
 * Serves a string held in memory as a byte source, handed out piece by piece.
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
    // Ten bytes read with a capacity of 4 give 4, 4, 2 and then 0, which LineReader takes as the
    // end.
    const std::size_t n = std::min(capacity, bytes_.size() - position_);
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t position_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> MakeMemorySource(std::string bytes) {
  return std::make_unique<MemorySource>(std::move(bytes));
}

}  // namespace quorvane
