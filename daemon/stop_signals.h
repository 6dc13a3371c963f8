// A daemon's stop signals (SIGTERM, SIGINT) come in only while it waits,
// so that none falls between a look at the flag and the wait; and the wait
// itself, until a deadline on the monotonic clock.
#pragma once

#include <poll.h>
#include <signal.h>

#include <cstdint>

struct StopSignals {
  sigset_t open;  // the mask while waiting: the stop signals let in
};

// Catches the stop signals and blocks them outside the waits.
void stop_signals_catch(StopSignals& signals);
// The stop signal that came (0: none yet).
int stop_signal_seen();
// Waits for FDS (N of them) until DEADLINE (monotonic ms; one past is no
// wait) or a stop signal: ppoll's result (-1 with EINTR for a signal; a
// stop that came as descriptors were ready is taken too, and seen after).
int wait_until(pollfd* fds, nfds_t n, std::int64_t deadline, const StopSignals& signals);
// Lets the stop signals in around a call that may hang (a connect); the
// mask before in *SAVED, for stop_signals_close.
void stop_signals_open(const StopSignals& signals, sigset_t* saved);
void stop_signals_close(const sigset_t& saved);
