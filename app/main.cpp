#include <csignal>
#include <exception>
#include <new>
#include <string>

#include "app/CommandLine.h"
#include "app/DiagnosticChannel.h"
#include "app/Notice.h"
#include "app/QuorvaneApp.h"

int main(int argc, char** argv) {
  // A closed standard error must not kill a load halfway.
  std::signal(SIGPIPE, SIG_IGN);
  quorvane::StandardErrorChannel diagnostics;
  quorvane::TerminalNotice notice;
  try {
    quorvane::QuorvaneApp app(quorvane::BuildParameterText(argc, argv), diagnostics, notice);
    app.InitInstance();
    // The one exit code that tells of an outcome: rows reported as stored
    // were lost after all.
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
