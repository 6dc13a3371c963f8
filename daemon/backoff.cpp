/*
 * Keeps the retry wait as a deadline, compared with the time the caller passes in.
 */
#include "daemon/backoff.h"

void backoff_grow(Backoff& backoff, std::int64_t now) {
  if (backoff.step_ms == 0) {
    backoff.step_ms = backoff_first_ms;
  } else {
    // Successive failures wait 500, 1000, 2000, 4000, 8000, then 10000 ms.
    backoff.step_ms = backoff.step_ms * 2 > backoff_max_ms ? backoff_max_ms : backoff.step_ms * 2;
  }
  backoff.until = now + backoff.step_ms;
}

void backoff_reset(Backoff& backoff) { backoff = Backoff{}; }

bool backoff_waiting(const Backoff& backoff, std::int64_t now) { return now < backoff.until; }
