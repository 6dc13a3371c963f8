// The timing a Wiegand reader sends: pulses of 20 to 100 us, 0.2 to 20 ms
// apart by the standard's figures, and as regular within a frame as one
// clock makes them. A window of what is taken for a reader's (margins
// included), and what a frame showed of it.
#pragma once

#include <cstdint>

struct WiegandTiming {
  std::uint64_t pulse_min;  // nanoseconds
  std::uint64_t pulse_max;
  std::uint64_t interval_min;  // from one bit's start to the next
  std::uint64_t interval_max;
  // Within a frame the longest interval is at most twice the shortest and
  // this much: what time stamps on a busy board add to a reader's clock.
  std::uint64_t jitter;
};

// The default window: pulses from the noise floor (5 us) to 500 us, bits
// 150 us to 25 ms apart, 500 us of jitter.
constexpr WiegandTiming wiegand_reader_timing = {5000, 500000, 150000, 25000000, 500000};
