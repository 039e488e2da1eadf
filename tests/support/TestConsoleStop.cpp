// Stops a console program as its console does when the user presses Ctrl+C
// or closes it: attaches to the console of the process whose id it is given
// and raises Ctrl+C there, to which a program without a handler of its own
// answers with ExitProcess. Exit code 0 once the event is raised.
//
//   quorvane_test_console_stop PROCESS-ID
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  const DWORD process = std::wcstoul(argv[1], nullptr, 10);
  ::FreeConsole();
  if (!::AttachConsole(process)) return 1;
  ::SetConsoleCtrlHandler(nullptr, TRUE);  // the event is not for this program
  return ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) ? 0 : 1;
}
