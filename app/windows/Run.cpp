#include "app/windows/Run.h"

#include <windows.h>

#include "app/CommandLine.h"
#include "app/QuorvaneApp.h"
#include "app/windows/CommandLineText.h"

namespace quorvane {

int RunQuorvane(DiagnosticChannel& diagnostics, Notice& notice, StatusLine* status, StopRequests* stop) {
  // A drive that is not ready or a file that cannot be found is a failed
  // call for the program to handle, never a system dialog.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  return RunQuorvaneApp(
      [] {
        CommandLineParameters command_line;
        command_line.within_limit = GetParameters(ProcessParameterText(), command_line.list);
        return command_line;
      },
      diagnostics, notice, status, stop);
}

}  // namespace quorvane
