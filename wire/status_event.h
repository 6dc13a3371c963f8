// The reader's state as the site gets it, beside its text: the last seq
// given before it (0: none), so that a site puts it among the cards, and
// when it was said (and whether the board's clock was set then).
#pragma once

#include <cstdint>

struct StatusEvent {
  std::uint64_t after;
  std::int64_t time_ms;  // UTC, milliseconds since 1970
  bool synced;
};
