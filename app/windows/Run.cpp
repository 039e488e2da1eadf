#include "app/windows/Run.h"

#include <windows.h>

#include <exception>
#include <new>
#include <string>

#include "app/CommandLine.h"
#include "app/QuorvaneApp.h"
#include "app/windows/CommandLineText.h"

namespace quorvane {

int RunQuorvane(DiagnosticChannel& diagnostics, Notice& notice) {
  // A drive that is not ready or a file that cannot be found is a failed
  // call for the program to handle, never a system dialog.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  try {
    CommandLineParameters command_line;
    command_line.within_limit = GetParameters(ProcessParameterText(), command_line.list);
    QuorvaneApp app(std::move(command_line), diagnostics, notice);
    app.InitInstance();
    return app.RowsLost() ? 2 : 0;
  } catch (const std::bad_alloc&) {
    diagnostics.Write("Quorvane stopped: out of memory.");
  } catch (const std::exception& error) {
    diagnostics.Write(std::string("Quorvane stopped: ") + error.what());
  } catch (...) {
    diagnostics.Write("Quorvane stopped: unknown error.");
  }
  return 1;
}

}  // namespace quorvane
