// One card as the site gets it: the reader's number for it, when its line
// reached the publisher (and whether the board's clock was set then), and
// the two numbers cardmon printed.
#pragma once

#include <cstdint>

struct CardEvent {
  std::uint64_t seq;
  std::int64_t time_ms;  // UTC, milliseconds since 1970
  std::uint32_t facility;
  std::uint32_t card;
  bool synced;  // the clock was synchronised when the card was read
};
