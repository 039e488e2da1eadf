#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/TerminalChannel.h"
#include "common/Clock.h"
#include "common/DiagnosticChannel.h"
#include "database/StoreStage.h"

namespace quorvane {

// What a user at a terminal sees of a load: the texts of the blocks that
// failed, where the load is while it runs, and a summary at its end. A
// block that was stored shows nothing, and one that fails only as a text
// said in full before (BlockReport::RepeatedText) is counted, not shown,
// so that errors stand out. Files and pipes get the whole report instead
// (LoadReport).
class TerminalReport final : public BlockReport {
 public:
  // The status line is brought up to date once `interval` has passed on
  // `clock` since it last was, at a block end.
  TerminalReport(DiagnosticChannel& texts, StatusLine& status, Clock& clock,
                 Clock::Duration interval = std::chrono::seconds(1));

  void BlockBegun(const Block& block) override;
  void WriterText(std::string_view text) override;
  void RepeatedText(std::string_view text) override;
  void BlockEnded(const Block& block, bool result) override;

  // `count` blocks told as stored lost their rows after all.
  void BlocksLost(std::size_t count);
  // The program is about to wait for the file: the status line shows where
  // the load is now.
  void Waiting();
  // The status line cleared, the one line that ends the load at a
  // terminal: blocks read, stored, failed; rows added; the time it took.
  void Finish(std::uint64_t rows_added);

 private:
  void ShowBlock();
  void ShowStatus();

  DiagnosticChannel& texts_;
  StatusLine& status_;
  Clock& clock_;
  Clock::Duration interval_;
  Clock::TimePoint started_;
  Clock::TimePoint status_at_;
  std::uint64_t read_ = 0;
  std::uint64_t stored_ = 0;
  std::uint64_t failed_ = 0;
  // The block being told: an original course, whether its first text is
  // out, and whether it met a text said before.
  bool original_ = false;
  bool shown_ = false;
  bool repeated_ = false;
};

}  // namespace quorvane
