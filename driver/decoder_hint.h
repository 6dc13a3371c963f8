// A likely wiring or settings mistake the decoder sees in the lines'
// levels; the trace says it in the settings' words.
#pragma once

#include <cstdint>

enum class DecoderHint : std::uint8_t {
  none,
  both_active_at_start,  // idle lines are inactive: the active level is set the wrong way
  d0_long_active,        // active for longer than any pulse: the level, or a stuck line
  d1_long_active,
};
