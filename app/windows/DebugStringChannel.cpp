#include "app/windows/DebugStringChannel.h"

#include <windows.h>

#include <string>

namespace quorvane {

void DebugStringChannel::Write(std::string_view text) {
  const std::string terminated(text);
  ::OutputDebugStringA(terminated.c_str());
}

}  // namespace quorvane
