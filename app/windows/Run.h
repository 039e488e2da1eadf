#pragma once

#include "app/Notice.h"
#include "app/StopRequests.h"
#include "app/TerminalChannel.h"
#include "common/DiagnosticChannel.h"

namespace quorvane {

// The whole run of a Windows program: the parameters from the raw command
// line, InitInstance, and the exit code, as on Linux: 0 on every path that
// the program handles, 2 when rows that writers had reported as stored were
// lost, 1 after an error that nothing handles (out of memory, a disk that
// fails while the file is read), which is written as "Quorvane stopped: ...",
// and the request's code when one from `stop` stopped the load. `status`:
// where standard error is a console, its status line.
int RunQuorvane(DiagnosticChannel& diagnostics, Notice& notice, StatusLine* status = nullptr,
                StopRequests* stop = nullptr);

}  // namespace quorvane
