// What the program does waits behind the late answers of blocks, for one
// database at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/AnswerOrder.h"

namespace quorvane {
namespace {

using Lines = std::vector<std::string>;

// A database whose flush answers every block that waits for it.
class AnsweringSource final : public AnswerOrder::Source {
 public:
  AnsweringSource(std::string name, AnswerOrder& order, Lines& log)
      : name_(std::move(name)), order_(order), log_(log) {}
  void Flush() override {
    if (!order_.Awaits(*this)) return;
    log_.push_back("flush " + name_);
    const std::vector<QueuedAnswer> answers(order_.WaitingBlocks());
    order_.HandOut(answers, [](const QueuedAnswer&) {});
  }
  void Queue(const std::string& block) {
    order_.Claim(*this);
    order_.Await(*this, [this, block](const QueuedAnswer&) { log_.push_back("answer " + block); });
  }

 private:
  std::string name_;
  AnswerOrder& order_;
  Lines& log_;
};

TEST(AnswerOrderTest, ActionsWaitBehindTheBlocksOfOneDatabaseAtATime) {
  AnswerOrder order;
  Lines log;
  const auto text = [&](std::string name) { order.Later([&log, name] { log.push_back(name); }); };
  AnsweringSource first("first", order, log);
  AnsweringSource second("second", order, log);
  text("at once");
  first.Queue("A");
  text("after A");
  first.Queue("B");
  EXPECT_TRUE(order.Awaits(first));
  EXPECT_FALSE(order.Awaits(second));
  second.Queue("C");  // the first's blocks are answered first
  text("after C");
  second.Flush();
  EXPECT_FALSE(order.Waiting());
  text("at once again");
  EXPECT_EQ(log, (Lines{"at once", "flush first", "answer A", "after A", "answer B", "flush second", "answer C",
                        "after C", "at once again"}));
}

}  // namespace
}  // namespace quorvane
