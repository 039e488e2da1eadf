#pragma once

#include "app/StopRequests.h"

namespace quorvane {

// The console's Ctrl-C and Ctrl-Break (exit code 130) and its close, a
// logoff or a shutdown (143) as requests to stop (StopRequests). Windows
// runs the handler on a thread of its own, which may wake a waiting load.
// After a close the system ends the process once the handler returns, or
// some seconds later: the handler waits for the program to end first. One
// per process.
class ConsoleStop final : public StopRequests {
 public:
  ConsoleStop();
  ConsoleStop(const ConsoleStop&) = delete;
  ConsoleStop& operator=(const ConsoleStop&) = delete;

  std::stop_token LoadBegins() override;
  void LoadEnded() override;
  std::string_view Requested() const override;
  int ExitCode() const override;
};

}  // namespace quorvane
