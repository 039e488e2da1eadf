// quorvanew.exe: the program of the GUI subsystem. It opens no window and no
// console; its texts go to the debugger output, and a definition file that
// cannot be opened is shown in a message box.
#include <windows.h>

#include "app/windows/DebugStringChannel.h"
#include "app/windows/MessageBoxNotice.h"
#include "app/windows/Run.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  quorvane::DebugStringChannel diagnostics;
  quorvane::MessageBoxNotice notice;
  return quorvane::RunQuorvane(diagnostics, notice);
}
