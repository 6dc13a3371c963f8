#include "publish/hold.h"

bool hold_not_now(Hold& hold, std::int64_t now) {
  const bool starts = !hold.held;
  hold.held = true;
  // Within the wait, more answers of the cards then in flight: the wait
  // grows once per round.
  if (!backoff_waiting(hold.wait, now)) {
    backoff_grow(hold.wait, now);
  }
  hold.resend = true;
  return starts;
}

bool hold_taken(Hold& hold) {
  if (!hold.held) {
    return false;
  }
  hold.held = false;
  backoff_reset(hold.wait);
  return true;
}

bool hold_holding(const Hold& hold, std::int64_t now) { return backoff_waiting(hold.wait, now); }

bool hold_resend_now(Hold& hold, std::int64_t now, int in_flight) {
  if (hold_holding(hold, now) || !hold.resend || in_flight != 0) {
    return false;
  }
  hold.resend = false;
  return true;
}

void hold_new_link(Hold& hold) { hold.resend = false; }
