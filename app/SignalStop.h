#pragma once

#include "app/StopRequests.h"

namespace quorvane {

// SIGINT and SIGTERM as requests to stop (StopRequests). Made in main
// before any other thread: both signals are blocked in every thread and
// taken by a thread of its own, which may then wake a waiting load as no
// signal handler could. A signal that the program was started with
// ignored (a background job's SIGINT) stays ignored. One per process.
class SignalStop final : public StopRequests {
 public:
  SignalStop();
  SignalStop(const SignalStop&) = delete;
  SignalStop& operator=(const SignalStop&) = delete;

  std::stop_token LoadBegins() override;
  void LoadEnded() override;
  std::string_view Requested() const override;
  int ExitCode() const override;

  // Ends the program as the signal that stopped the load would have, by its
  // default action, so that the shell sees the signal (a script's loop
  // stops as at any interrupted program); returns only where none did.
  void EndAsRequested();
};

}  // namespace quorvane
