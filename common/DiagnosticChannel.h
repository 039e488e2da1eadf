#pragma once

#include <cstddef>
#include <string_view>

namespace quorvane {

// Where the program's progress and error texts go, one text per write.
// Every channel shows a text on one line: control characters in it are
// written escaped (OneLineText), since texts show paths, URIs and values as
// the user gave them. A channel may hold texts back to write several at
// once; they keep their order, and Flush sends them out.
class DiagnosticChannel {
 public:
  virtual ~DiagnosticChannel() = default;
  virtual void Write(std::string_view text) = 0;
  // Takes the text unless that would wait for a reader of the channel (a
  // pipe nobody drains); false, and nothing taken, when it would.
  virtual bool WriteWithoutWaiting(std::string_view text) {
    Write(text);
    return true;
  }
  // Sends out every text held back, waiting for the reader if need be.
  virtual void Flush() {}
  // Sends them out unless that would wait; false, and they stay held, when
  // it would.
  virtual bool FlushWithoutWaiting() { return true; }
};

}  // namespace quorvane
