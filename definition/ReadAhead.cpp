#include "definition/ReadAhead.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "definition/DefinitionReader.h"

namespace quorvane {
namespace {

// Blocks pass in chunks, so that the two threads meet once per chunk rather
// than once per block. At most kChunksAhead chunks wait: enough for the
// reading to go on while SQLite leaves other programs their turn, and little
// memory.
constexpr std::size_t kChunkBlocks = 256;
constexpr std::size_t kChunksAhead = 8;

// What passes from the reading thread to the storing one, in file order.
// A chunk's blocks come first; then, where the reading would wait for its
// data or has ended, that.
struct Chunk {
  std::vector<Block> blocks;
  std::size_t count = 0;
  enum class Then { kMore, kWait, kEnd } then = Then::kMore;
  std::exception_ptr error;  // kEnd: what ended the reading, if it failed
};

// The state both threads share; the reading thread keeps it alive while it
// runs, so that it may outlive a storing side that stopped with an error.
class Shared {
 public:
  struct Stopped {};

  // Reading side: the chunk being filled, and handing it over once full,
  // at a wait or at the end. A wait returns once the storing side has dealt
  // with everything before it.
  Chunk& Filling() { return filling_; }
  void Hand(Chunk::Then then, std::exception_ptr error = nullptr) {
    filling_.then = then;
    filling_.error = error;
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return stopped_ || chunks_.size() < kChunksAhead; });
    if (stopped_) throw Stopped();
    chunks_.push_back(std::move(filling_));
    filling_ = TakeSpare();
    ready_.notify_one();
    if (then != Chunk::Then::kWait) return;
    const std::uint64_t wait = ++waits_handed_;
    room_.wait(lock, [&] { return stopped_ || waits_done_ >= wait; });
    if (stopped_) throw Stopped();
  }

  // Storing side; nothing once it is interrupted.
  std::optional<Chunk> Take() {
    std::unique_lock lock(mutex_);
    taker_waiting_.store(chunks_.empty(), std::memory_order_relaxed);
    ready_.wait(lock, [&] { return !chunks_.empty() || interrupted_; });
    taker_waiting_.store(false, std::memory_order_relaxed);
    if (interrupted_) return std::nullopt;
    Chunk chunk = std::move(chunks_.front());
    chunks_.pop_front();
    room_.notify_one();
    return chunk;
  }
  // Its blocks' memory goes back to the reading side.
  void Spare(Chunk&& chunk) {
    chunk.count = 0;
    chunk.error = nullptr;
    const std::lock_guard lock(mutex_);
    if (spares_.size() < 2) spares_.push_back(std::move(chunk));
  }
  void WaitDone() {
    const std::lock_guard lock(mutex_);
    ++waits_done_;
    room_.notify_all();
  }
  // Whether the storing side waits for blocks: then a block goes over at
  // once, however few wait with it, so that a slow file never holds back
  // blocks already read.
  bool TakerWaiting() const { return taker_waiting_.load(std::memory_order_relaxed); }
  // From any thread: the storing side takes no more.
  void Interrupt() {
    const std::lock_guard lock(mutex_);
    interrupted_ = true;
    ready_.notify_all();
  }
  // The storing side gives up: the reading side stops at its next hand-over.
  void Stop() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    room_.notify_all();
  }

 private:
  Chunk TakeSpare() {
    if (spares_.empty()) return {};
    Chunk chunk = std::move(spares_.back());
    spares_.pop_back();
    return chunk;
  }

  Chunk filling_;  // the reading side's own
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<Chunk> chunks_;
  std::vector<Chunk> spares_;
  std::atomic<bool> taker_waiting_ = false;
  std::uint64_t waits_handed_ = 0;
  std::uint64_t waits_done_ = 0;
  bool stopped_ = false;
  bool interrupted_ = false;
};

class Chunking final : public BlockSink {
 public:
  explicit Chunking(Shared& shared) : shared_(shared) {}
  void Take(Block& block) override {
    Chunk& chunk = shared_.Filling();
    if (chunk.count == chunk.blocks.size()) chunk.blocks.emplace_back();
    // The reader gets back the memory of a block stored before.
    std::swap(chunk.blocks[chunk.count++], block);
    if (chunk.count == kChunkBlocks || shared_.TakerWaiting()) shared_.Hand(Chunk::Then::kMore);
  }

 private:
  Shared& shared_;
};

}  // namespace

bool ReadAhead(std::unique_ptr<ByteSource> source, BlockSink& blocks, std::function<void()> before_wait,
               std::stop_token stop) {
  auto shared = std::make_shared<Shared>();
  std::thread reading([shared, source = std::move(source)]() mutable {
    std::exception_ptr error;
    try {
      LineReader file(std::move(source), [&shared] { shared->Hand(Chunk::Then::kWait); });
      ReaderReport nothing;
      DefinitionReader reader(nothing);
      Chunking chunking(*shared);
      reader.ProcessFile(file, chunking);
    } catch (const Shared::Stopped&) {
      return;
    } catch (...) {
      error = std::current_exception();
    }
    try {
      shared->Hand(Chunk::Then::kEnd, error);
    } catch (const Shared::Stopped&) {
    }
  });
  // The reading thread may be held up on its input indefinitely (a pipe
  // whose writer never writes again): once the storing side fails, it is
  // left to end with the process rather than waited for.
  struct Leave {
    std::thread& thread;
    Shared& shared;
    bool joined = false;
    ~Leave() {
      if (joined) return;
      shared.Stop();
      thread.detach();
    }
  } leave{reading, *shared};
  // Runs on the thread that asks for the stop, which may be any.
  const std::stop_callback interrupt(stop, [&shared] { shared->Interrupt(); });
  for (;;) {
    std::optional<Chunk> taken = shared->Take();
    if (!taken) return false;
    Chunk& chunk = *taken;
    for (std::size_t i = 0; i < chunk.count; ++i) {
      if (stop.stop_requested()) return false;
      blocks.Take(chunk.blocks[i]);
    }
    switch (chunk.then) {
      case Chunk::Then::kMore:
        break;
      case Chunk::Then::kWait:
        if (before_wait) before_wait();
        shared->WaitDone();
        break;
      case Chunk::Then::kEnd:
        reading.join();
        leave.joined = true;
        if (chunk.error) std::rethrow_exception(chunk.error);
        return true;
    }
    shared->Spare(std::move(chunk));
  }
}

}  // namespace quorvane
