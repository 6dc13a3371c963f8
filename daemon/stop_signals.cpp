#include "daemon/stop_signals.h"

#include <ctime>

#include "daemon/clock.h"

namespace {

// What the handler may touch: the one flag of the process, as signals are
// the process's.
volatile sig_atomic_t stop_flag = 0;

void on_stop(int signal) { stop_flag = signal; }

// A wait that returns ready descriptors restores the mask before a signal
// that came during it is let in: it stays pending, and a daemon that is
// always busy would never see it. Taken here, once per such wait.
void take_pending_stop() {
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0 ||
      (sigismember(&pending, SIGTERM) != 1 && sigismember(&pending, SIGINT) != 1)) {
    return;
  }
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  const timespec now = {0, 0};
  const int signal = sigtimedwait(&stops, nullptr, &now);
  if (signal > 0) {
    stop_flag = signal;
  }
}

}  // namespace

void stop_signals_catch(StopSignals& signals) {
  struct sigaction action = {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigprocmask(SIG_BLOCK, &blocked, &signals.open);
  sigdelset(&signals.open, SIGTERM);
  sigdelset(&signals.open, SIGINT);
}

int stop_signal_seen() { return stop_flag; }

int wait_until(pollfd* fds, nfds_t n, std::int64_t deadline, const StopSignals& signals) {
  std::int64_t wait = deadline - monotonic_ms();
  wait = wait < 0 ? 0 : wait;
  const timespec timeout = {static_cast<time_t>(wait / 1000),
                            static_cast<long>(wait % 1000) * 1000000};
  const int ready = ppoll(fds, n, &timeout, &signals.open);
  if (ready > 0 && stop_flag == 0) {
    take_pending_stop();
  }
  return ready;
}

void stop_signals_open(const StopSignals& signals, sigset_t* saved) {
  sigprocmask(SIG_SETMASK, &signals.open, saved);
}

void stop_signals_close(const sigset_t& saved) { sigprocmask(SIG_SETMASK, &saved, nullptr); }
