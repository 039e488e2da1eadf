// quorvane.exe: the console program. It behaves as on Linux: texts on
// standard error, one line each, and a notice that waits for Enter only at
// a console. Standard error is binary (BinaryStandardStreams.cpp).
#include "app/DiagnosticChannel.h"
#include "app/windows/ConsoleNotice.h"
#include "app/windows/Run.h"

int main() {
  quorvane::StandardErrorChannel diagnostics;
  quorvane::ConsoleNotice notice;
  return quorvane::RunQuorvane(diagnostics, notice);
}
