#include "app/windows/MessageBoxNotice.h"

#include <windows.h>

#include "common/WindowsText.h"

namespace quorvane {

void MessageBoxNotice::Show(std::string_view caption, std::string_view text) {
  // The wide call: the path in the text shows right whatever the code page.
  ::MessageBoxW(nullptr, WideFromUtf8(text).c_str(), WideFromUtf8(caption).c_str(),
                MB_OK | MB_ICONSTOP | MB_TASKMODAL);
}

}  // namespace quorvane
