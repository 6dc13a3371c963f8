/*
 * Moves one BrokerLink between down, trying and up as the client reports events, with the backoff
 * deciding when the next attempt may start and down_said and ever_up deciding which changes are
 * worth a line.
 */
#include "site/broker_link.h"

bool link_may_try(const BrokerLink& link, std::int64_t now) {
  return link.phase == LinkPhase::down && !backoff_waiting(link.retry, now);
}

void link_trying(BrokerLink& link) { link.phase = LinkPhase::trying; }

bool link_up(BrokerLink& link, std::int64_t now) {
  const bool say = link.down_said || !link.ever_up;
  link.phase = LinkPhase::up;
  link.up_since = now;
  link.down_said = false;
  link.ever_up = true;
  return say;
}

bool link_down(BrokerLink& link, std::int64_t now) {
  // Reset comes before grow, so the new wait is the first step. Up at 5000 and gone at 15000
  // resets; gone at 14999 does not. An up_since of 0 is an attempt that never came up.
  if (link.up_since != 0 && now - link.up_since >= link_settled_ms) {
    backoff_reset(link.retry);
  }
  link.up_since = 0;
  link.phase = LinkPhase::down;
  backoff_grow(link.retry, now);
  const bool say = !link.down_said;
  link.down_said = true;
  return say;
}

// The trying phase keeps link_may_try false until link_down is called; up_since stays, so that
// call still counts the time up.
void link_closed(BrokerLink& link) {
  if (link.phase == LinkPhase::up) {
    link.phase = LinkPhase::trying;
  }
}

bool link_waiting(const BrokerLink& link, std::int64_t now) {
  return backoff_waiting(link.retry, now);
}
