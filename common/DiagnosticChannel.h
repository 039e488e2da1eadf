#pragma once

#include <cstddef>
#include <string_view>

namespace quorvane {

// Where the program's progress and error texts go, one text per write.
// Every channel shows a text on one line: control characters in it are
// written escaped (OneLineText), since texts show paths, URIs and values as
// the user gave them.
class DiagnosticChannel {
 public:
  virtual ~DiagnosticChannel() = default;
  virtual void Write(std::string_view text) = 0;
  // Writes the text unless that would wait for a reader of the channel (a
  // pipe nobody drains); false, and nothing written, when it would.
  virtual bool WriteWithoutWaiting(std::string_view text) {
    Write(text);
    return true;
  }
};

}  // namespace quorvane
