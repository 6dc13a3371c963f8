// The hold: the site answered a card "not now" (no subscriber has it, or
// the broker could not take it). No card goes until the hold's wait is
// over, then every pending one again from the first, once none is in
// flight; the wait grows with each "not now" after it. The next card the
// site takes ends the episode.
#pragma once

#include <cstdint>

#include "daemon/backoff.h"

struct Hold {
  bool held;    // an episode: said once, at its start
  bool resend;  // the pending cards go again from the first
  Backoff wait;
};

// A card answered "not now" at NOW: true when this starts an episode.
bool hold_not_now(Hold& hold, std::int64_t now);
// A card taken: true when this ends an episode.
bool hold_taken(Hold& hold);
// Whether no card may go at NOW.
bool hold_holding(const Hold& hold, std::int64_t now);
// At NOW with IN_FLIGHT cards on their way: true when the pending cards go
// again from the first now (the resend starts, once).
bool hold_resend_now(Hold& hold, std::int64_t now, int in_flight);
// A new link: what was answered on the old one is not resent on it, but the
// episode and its wait go on.
void hold_new_link(Hold& hold);
