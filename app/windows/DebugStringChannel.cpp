#include "app/windows/DebugStringChannel.h"

#include <windows.h>

#include <string>

#include "common/OneLineText.h"

namespace quorvane {

void DebugStringChannel::Write(std::string_view text) {
  // Escaped, a NUL in a path cannot end the text early either.
  const std::string line = OneLineText(text);
  ::OutputDebugStringA(line.c_str());
}

}  // namespace quorvane
