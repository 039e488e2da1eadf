#pragma once

#include <stop_token>
#include <string_view>

namespace quorvane {

// Requests from outside that the program stop: SIGINT and SIGTERM, or the
// Windows console's Ctrl-C, Ctrl-Break and close. While a load runs, the
// first request stops it at the next block's end (DatabaseSettings::stop):
// what it stored is committed, the program names the blocks it did not
// store and then ends as the request asks. At any other time, and at a
// second request, the program ends at once.
class StopRequests {
 public:
  virtual ~StopRequests() = default;
  // From now until LoadEnded, a request stops the load through the token
  // instead of ending the program.
  virtual std::stop_token LoadBegins() = 0;
  virtual void LoadEnded() = 0;
  // The request that came while the load ran, as a text names it
  // ("SIGINT"); empty when none did.
  virtual std::string_view Requested() const = 0;
  // The exit code that it calls for: 128 and the signal's number (130 for
  // SIGINT, 143 for SIGTERM).
  virtual int ExitCode() const = 0;
};

}  // namespace quorvane
