#include "app/SignalStop.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace quorvane {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

// Shared with the signal thread, which lives until the process ends: never
// destroyed, so that a signal during the program's exit finds it.
struct State {
  std::mutex mutex;
  std::stop_source source;
  bool loading = false;
  int signal = 0;  // the first that came while a load ran
};

State& Shared() {
  static State& state = *new State;
  return state;
}

// By the signal's default action, from a thread that no longer blocks it.
[[noreturn]] void EndBy(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

void TakeSignals(sigset_t set) {
  State& state = Shared();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    bool stops_load = false;
    {
      const std::lock_guard lock(state.mutex);
      stops_load = state.loading && state.signal == 0;
      if (stops_load) state.signal = signal;
    }
    if (!stops_load) EndBy(signal);
    // The load's callbacks run here, on this thread.
    state.source.request_stop();
  }
}

}  // namespace

SignalStop::SignalStop() {
  sigset_t set;
  sigemptyset(&set);
  bool any = false;
  for (const int signal : kSignals) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal);
    any = true;
  }
  if (!any) return;
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(TakeSignals, set).detach();
}

std::stop_token SignalStop::LoadBegins() {
  State& state = Shared();
  const std::lock_guard lock(state.mutex);
  state.loading = true;
  return state.source.get_token();
}

void SignalStop::LoadEnded() {
  State& state = Shared();
  const std::lock_guard lock(state.mutex);
  state.loading = false;
}

std::string_view SignalStop::Requested() const {
  State& state = Shared();
  const std::lock_guard lock(state.mutex);
  switch (state.signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return {};
  }
}

int SignalStop::ExitCode() const {
  State& state = Shared();
  const std::lock_guard lock(state.mutex);
  return 128 + state.signal;
}

void SignalStop::EndAsRequested() {
  State& state = Shared();
  int signal = 0;
  {
    const std::lock_guard lock(state.mutex);
    signal = state.signal;
  }
  if (signal != 0) EndBy(signal);
}

}  // namespace quorvane
