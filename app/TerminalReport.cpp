/*
 * Counts blocks as they begin and end, and holds back a block's opening text until a writer's text
 * or a failure calls for it. BlockBegun resets the flags that the later calls for that block read,
 * so it comes first. BlocksLost corrects the totals and must precede Finish to show in the
 * summary.
 */
#include "app/TerminalReport.h"

#include "app/LoadReport.h"

namespace quorvane {
namespace {

// A count as a terminal user reads it best: 1,100,000.
std::string Count(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so positions still to come do not shift: 1100000 becomes 1100,000 and
  // then 1,100,000.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string Blocks(std::uint64_t n) { return Count(n) + (n == 1 ? " block" : " blocks"); }

std::string Elapsed(Clock::Duration elapsed) {
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100;
  // Tenths are cut, not rounded: 59,990 ms shows as 59.9 s, and 61,500 ms as 1:01 min.
  if (tenths < 600) return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
  const auto seconds = tenths / 10;
  const std::string s = std::to_string(seconds % 60);
  return std::to_string(seconds / 60) + ":" + (s.size() < 2 ? "0" + s : s) + " min";
}

}  // namespace

TerminalReport::TerminalReport(DiagnosticChannel& texts, StatusLine& status, Clock& clock, Clock::Duration interval)
    : texts_(texts), status_(status), clock_(clock), interval_(interval), started_(clock.Now()), status_at_(started_) {}

void TerminalReport::BlockBegun(const Block& block) {
  ++read_;
  original_ = block.IsOriginalCourse();
  shown_ = false;
  repeated_ = false;
}

void TerminalReport::ShowBlock() {
  if (shown_) return;
  shown_ = true;
  texts_.Write(FoundText(original_));
}

void TerminalReport::WriterText(std::string_view text) {
  ShowBlock();
  texts_.Write(text);
}

void TerminalReport::RepeatedText(std::string_view) { repeated_ = true; }

void TerminalReport::BlockEnded(const Block&, bool result) {
  if (result) {
    ++stored_;
  } else {
    ++failed_;
    // Silent only when repeated texts were all the block had; a failure without any text is still
    // shown.
    if (shown_ || !repeated_) {
      ShowBlock();
      texts_.Write(FalseText(original_));
    }
  }
  if (clock_.Now() - status_at_ >= interval_) ShowStatus();
}

void TerminalReport::BlocksLost(std::size_t count) {
  // Capped so that the unsigned stored_ cannot wrap below zero: with 3 stored, a count of 5 moves
  // 3.
  const std::uint64_t lost = std::min<std::uint64_t>(count, stored_);
  stored_ -= lost;
  failed_ += lost;
}

void TerminalReport::Waiting() {
  // Before the first block there is no progress to show.
  if (read_ > 0) ShowStatus();
}

void TerminalReport::ShowStatus() {
  status_at_ = clock_.Now();
  status_.ShowStatus(Blocks(read_) + " read, " + Count(failed_) + " failed, " + Elapsed(status_at_ - started_) +
                     " ...");
}

void TerminalReport::Finish(std::uint64_t rows_added) {
  status_.ClearStatus();
  texts_.Write(Blocks(read_) + " read: " + Count(stored_) + " stored, " + Count(failed_) + " failed; " +
               Count(rows_added) + (rows_added == 1 ? " row" : " rows") + " added in " +
               Elapsed(clock_.Now() - started_) + ".");
}

}  // namespace quorvane
