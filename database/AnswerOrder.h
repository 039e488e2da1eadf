#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <span>

#include "database/BlockStore.h"
#include "definition/FunctionRef.h"

namespace quorvane {

// The one place that keeps what the program does in file order with the
// answers of blocks stored together (BlockStore), which come late: while
// a block waits for its answer, what the program does after it (a text, a
// block's end) waits behind it and runs once the answer is handed out.
// When no block waits, it runs at once. Blocks wait for one source at a
// time.
class AnswerOrder {
 public:
  // What gives waiting blocks their answers: the session of their database.
  class Source {
   public:
    // Stores the source's waiting blocks and hands out their answers.
    virtual void Flush() = 0;

   protected:
    ~Source() = default;
  };
  using AnswerDone = std::function<void(const QueuedAnswer& answer)>;

  AnswerOrder() = default;
  AnswerOrder(const AnswerOrder&) = delete;
  AnswerOrder& operator=(const AnswerOrder&) = delete;

  // Whether blocks wait, so that what the program does now goes behind
  // them. While answers are handed out nothing waits: what the answers
  // lead to runs at once, in its place.
  bool Waiting() const { return source_ != nullptr && !handing_out_; }
  // Whether blocks of `source` wait.
  bool Awaits(const Source& source) const { return source_ == &source && !handing_out_; }
  std::size_t WaitingBlocks() const { return waiting_blocks_; }

  // Runs `action` now or, while blocks wait, after the answer of each.
  void Later(std::function<void()> action);
  // `source` is about to store a block: another source's waiting blocks
  // have their answers first.
  void Claim(const Source& source);
  // A block of `source` waits for its answer, which `done` hears.
  void Await(Source& source, AnswerDone done);
  // Hands `answers` to the first waiting blocks, each after the actions
  // before it, and runs the actions after the last up to the next block
  // that still waits. `before_each` sees each answer before its `done`.
  void HandOut(std::span<const QueuedAnswer> answers, FunctionRef<void(const QueuedAnswer&)> before_each);

 private:
  // A waiting block's `done` or an action: an entry has one of the two.
  struct Step {
    AnswerDone block;
    std::function<void()> action;
  };
  std::deque<Step> steps_;
  Source* source_ = nullptr;  // whose blocks wait; null when none do
  std::size_t waiting_blocks_ = 0;
  bool handing_out_ = false;
};

}  // namespace quorvane
