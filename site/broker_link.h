// The logbook's link to the broker as one state: down (waiting its
// backoff), trying, or up. The episode of a failure is said once, and a
// link that stayed up long enough ends it: the next failure waits the
// first step again. No MQTT here: the client feeds it the events.
#pragma once

#include <cstdint>

#include "daemon/backoff.h"

enum class LinkPhase { down, trying, up };

struct BrokerLink {
  LinkPhase phase;
  Backoff retry;
  std::int64_t up_since;  // monotonic ms, while up
  bool down_said;         // this episode's failure is said
  bool ever_up;
};

// A link up this long ends the episode: the next break starts at the first
// retry again.
constexpr std::int64_t link_settled_ms = 10000;

// Whether an attempt may start at NOW (down, its wait over).
bool link_may_try(const BrokerLink& link, std::int64_t now);
void link_trying(BrokerLink& link);
// The broker took the logbook at NOW: true when that is worth a line (the
// first time, or after a failure said).
bool link_up(BrokerLink& link, std::int64_t now);
// The link failed or went at NOW: true when that is worth a line (the
// first of an episode).
bool link_down(BrokerLink& link, std::int64_t now);
// The link closed with nothing to say (the logbook's own goodbye, or a
// refusal said already): no longer up, and no new attempt until the
// client has let go of it.
void link_closed(BrokerLink& link);
// A failure already said and planned (a refusal in the CONNACK, then the
// library's own error): still waiting at NOW.
bool link_waiting(const BrokerLink& link, std::int64_t now);
