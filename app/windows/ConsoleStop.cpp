#include "app/windows/ConsoleStop.h"

#include <windows.h>

#include <mutex>

namespace quorvane {
namespace {

// Shared with the handler's threads: never destroyed, so that an event
// during the program's exit finds it.
struct State {
  std::mutex mutex;
  std::stop_source source;
  bool loading = false;
  DWORD event = 0;
  bool requested = false;  // while a load ran
};

State& Shared() {
  static State& state = *new State;
  return state;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  State& state = Shared();
  {
    const std::lock_guard lock(state.mutex);
    // Outside a load and at a second event: the default handler, which
    // ends the program at once.
    if (!state.loading || state.requested) return FALSE;
    state.requested = true;
    state.event = event;
  }
  state.source.request_stop();
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // The process ends as this returns: it returns only once the program
  // has ended it, or the system gives up waiting.
  ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

ConsoleStop::ConsoleStop() { ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

std::stop_token ConsoleStop::LoadBegins() {
  State& state = Shared();
  const std::lock_guard lock(state.mutex);
  state.loading = true;
  return state.source.get_token();
}

void ConsoleStop::LoadEnded() {
  State& state = Shared();
  const std::lock_guard lock(state.mutex);
  state.loading = false;
}

std::string_view ConsoleStop::Requested() const {
  State& state = Shared();
  const std::lock_guard lock(state.mutex);
  if (!state.requested) return {};
  switch (state.event) {
    case CTRL_C_EVENT:
      return "Ctrl-C";
    case CTRL_BREAK_EVENT:
      return "Ctrl-Break";
    case CTRL_CLOSE_EVENT:
      return "the console's close";
    case CTRL_LOGOFF_EVENT:
      return "a logoff";
    default:
      return "a shutdown";
  }
}

int ConsoleStop::ExitCode() const {
  State& state = Shared();
  const std::lock_guard lock(state.mutex);
  return state.event == CTRL_C_EVENT || state.event == CTRL_BREAK_EVENT ? 130 : 143;
}

}  // namespace quorvane
