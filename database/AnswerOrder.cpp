/*
 * Keeps waiting blocks and later actions in one queue, which HandOut empties from the front until
 * it meets a block with no answer left.
 */
#include "database/AnswerOrder.h"

namespace quorvane {

void AnswerOrder::Later(std::function<void()> action) {
  if (!Waiting()) return action();
  steps_.push_back({{}, std::move(action)});
}

void AnswerOrder::Claim(const Source& source) {
  if (source_ != nullptr && source_ != &source) source_->Flush();
}

void AnswerOrder::Await(Source& source, AnswerDone done) {
  source_ = &source;
  ++waiting_blocks_;
  steps_.push_back({std::move(done), {}});
}

void AnswerOrder::HandOut(std::span<const QueuedAnswer> answers,
                          FunctionRef<void(const QueuedAnswer&)> before_each) {
  std::size_t next = 0;
  // Reset by hand_out_end even when a callback throws; until then Later runs its action at once.
  handing_out_ = true;
  struct HandOutEnd {
    bool& handing_out;
    ~HandOutEnd() { handing_out = false; }
  } hand_out_end{handing_out_};
  while (!steps_.empty()) {
    if (steps_.front().block && next == answers.size()) break;
    Step step = std::move(steps_.front());
    steps_.pop_front();
    if (!step.block) {
      step.action();
      continue;
    }
    const QueuedAnswer& answer = answers[next++];
    // Cleared before the callbacks, so that a block they pass to Await sets source_ anew without
    // it being wiped here.
    if (--waiting_blocks_ == 0) source_ = nullptr;
    before_each(answer);
    step.block(answer);
  }
}

}  // namespace quorvane
