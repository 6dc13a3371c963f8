// How a decoded frame ended: delivered, or the fault it was dropped for.
#pragma once

#include <cstdint>

#include "driver/wiegand_timing.h"

enum class FrameFault : std::uint8_t {
  none,
  both_active,
  events_lost,
  too_long,
  bit_count,
  parity,
  parity_swapped,  // and right with D0 and D1 exchanged
  begun_before,    // its first bit came so soon after reading started that
                   // it may have begun before: what came is its tail
  cut,             // the source ended before its gap had passed
  timing,          // its pulses or intervals are no reader's
};

struct FrameEnd {
  FrameFault fault;        // none: delivered
  std::uint32_t bits;      // how many the frame had
  std::uint64_t start;     // time of its first bit
  unsigned char frame[3];  // when delivered
  // What the frame showed (0 where it had none to show), and the window
  // it was judged by.
  WiegandTiming seen;
  WiegandTiming window;
};
