#include "app/TerminalChannel.h"

namespace quorvane {

// A carriage return and spaces, rather than an erase sequence: every
// terminal and console takes them.
void TerminalChannel::ShowStatus(std::string_view line) {
  std::string bytes = "\r";
  bytes += line;
  if (line.size() < shown_) {
    bytes.append(shown_ - line.size(), ' ');
    bytes += '\r';
    bytes += line;
  }
  texts_.WriteRaw(bytes);
  shown_ = line.size();
}

void TerminalChannel::ClearStatus() {
  if (shown_ == 0) return;
  std::string bytes = "\r";
  bytes.append(shown_, ' ');
  bytes += '\r';
  texts_.WriteRaw(bytes);
  shown_ = 0;
}

}  // namespace quorvane
