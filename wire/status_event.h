// The reader's state as the site gets it, beside its text: the last seq
// given before it (0: none), so that a site puts it among the cards; the
// board's link to the site it was said on and its place there, so that a
// site orders a reader's statuses without their clocks (the will, made at
// the link's connection and sent by the broker when the link goes
// unannounced, is the link's last); and when it was said (and whether the
// board's clock was set then).
#pragma once

#include <cstdint>

struct StatusEvent {
  std::uint64_t after;
  std::int64_t time_ms;  // UTC, milliseconds since 1970
  bool synced;
  std::uint64_t link;  // rising over the journal's links, 1 up (0: not said)
  std::uint64_t said;  // the status's place on its link, 1 up
  bool will;           // the link's will: after every status of its link
};
