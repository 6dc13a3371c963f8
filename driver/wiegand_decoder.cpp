#include "driver/wiegand_decoder.h"

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > no_deadline - b ? no_deadline : a + b;
}

void start_frame(WiegandDecoder& d, std::uint64_t at) {
  d.in_frame = true;
  d.both_active = false;
  d.lost = false;
  d.count = 0;
  d.bits = 0;
  d.start = at;
  d.last_bit = at;
  // Only the first frame can hold bits from before the start; a reader's
  // bits are never a gap apart within a frame.
  d.begun_before = !d.framed && d.reading_from != 0 && at < d.reading_from + d.gap_ns;
  d.framed = true;
  d.seen = {no_deadline, 0, no_deadline, 0, 0};
}

void widen(std::uint64_t& low, std::uint64_t& high, std::uint64_t value) {
  low = value < low ? value : low;
  high = value > high ? value : high;
}

void add_bit(WiegandDecoder& d, unsigned bit, std::uint64_t at) {
  if (!d.in_frame) {
    start_frame(d, at);
  }
  if (d.count > 0) {
    widen(d.seen.interval_min, d.seen.interval_max, at - d.last_bit);
  }
  if (d.count < wiegand_max_kept_bits) {
    d.bits = d.bits << 1 | bit;
  }
  if (d.count != ~std::uint32_t{0}) {
    ++d.count;
  }
  d.last_bit = at;
}

// A fault spoils the frame in progress, or the one it starts: what follows
// within the gap belongs to the same burst and is dropped with it.
void spoil_frame(WiegandDecoder& d) {
  if (!d.in_frame) {
    start_frame(d, d.now);
  }
}

void hint(WiegandDecoder& d, DecoderHint which) {
  if (!d.hinted) {
    d.hinted = true;
    d.hint = which;
  }
}

// The first moment both levels are known: both active there is the active
// level set the wrong way round (idle Wiegand lines are inactive).
void check_start(WiegandDecoder& d) {
  if (d.start_seen || d.level[0] == LineLevel::unknown || d.level[1] == LineLevel::unknown) {
    return;
  }
  d.start_seen = true;
  if (d.level[0] == LineLevel::active && d.level[1] == LineLevel::active) {
    hint(d, DecoderHint::both_active_at_start);
  }
}

bool pulse_undecided(const WiegandDecoder& d) { return d.pulse_pending && !d.pulse_counted; }

// How long without a bit ends the frame in progress: the gap, or sooner,
// once the frame's own intervals are known, four of its longest: a reader's
// next bit would have come within one.
std::uint64_t frame_gap(const WiegandDecoder& d) {
  if (d.count < 2) {
    return d.gap_ns;
  }
  const std::uint64_t own = wiegand_intervals_to_end * d.seen.interval_max;
  return own < d.gap_ns ? own : d.gap_ns;
}

// A reader's pulses, a reader's intervals, and no interval more than twice
// another and the jitter: one clock.
bool reader_timing(const WiegandTiming& seen, const WiegandTiming& window) {
  const bool pulses = seen.pulse_min == no_deadline ||
                      (seen.pulse_min >= window.pulse_min && seen.pulse_max <= window.pulse_max);
  const bool intervals =
      seen.interval_min == no_deadline ||
      (seen.interval_min >= window.interval_min && seen.interval_max <= window.interval_max &&
       seen.interval_max <= 2 * seen.interval_min + window.jitter);
  return pulses && intervals;
}

void end_frame(WiegandDecoder& d, FrameEnd* end) {
  d.in_frame = false;
  end->bits = d.count;
  end->start = d.start;
  // A line still held: its pulse is at least this long.
  if (d.pulse_pending && d.pulse_counted) {
    widen(d.seen.pulse_min, d.seen.pulse_max, d.now - d.pulse_start);
  }
  end->window = d.window;
  end->seen = d.seen;
  if (end->seen.pulse_min == no_deadline) {
    end->seen.pulse_min = 0;
  }
  if (end->seen.interval_min == no_deadline) {
    end->seen.interval_min = 0;
  }
  if (d.begun_before) {
    end->fault = FrameFault::begun_before;
  } else if (d.both_active) {
    end->fault = FrameFault::both_active;
  } else if (d.lost) {
    end->fault = FrameFault::events_lost;
  } else if (d.count > wiegand_max_kept_bits) {
    end->fault = FrameFault::too_long;
  } else if (d.count != w26_bits) {
    end->fault = FrameFault::bit_count;
  } else if (!w26_unpack(static_cast<std::uint32_t>(d.bits), end->frame)) {
    // Every bit inverted is what D0 and D1 exchanged give.
    unsigned char ignored[3];
    end->fault = w26_unpack(~static_cast<std::uint32_t>(d.bits) & ((1U << w26_bits) - 1), ignored)
                     ? FrameFault::parity_swapped
                     : FrameFault::parity;
  } else if (!reader_timing(d.seen, d.window)) {
    end->fault = FrameFault::timing;
  } else {
    end->fault = FrameFault::none;
  }
}

}  // namespace

void decoder_reset(WiegandDecoder& d, std::uint64_t gap_ns, LineLevel d0, LineLevel d1,
                   std::uint64_t now) {
  d = {};
  d.gap_ns = gap_ns;
  d.window = wiegand_reader_timing;
  d.now = now;
  d.level[0] = d0;
  d.level[1] = d1;
  // A line already active at the start is the tail of something unseen.
  d.armed = d0 == LineLevel::inactive && d1 == LineLevel::inactive;
  d.active_since[0] = no_deadline;
  d.active_since[1] = no_deadline;
  check_start(d);
}

void decoder_reading_from(WiegandDecoder& d, std::uint64_t at) { d.reading_from = at; }

void decoder_window(WiegandDecoder& d, const WiegandTiming& window) { d.window = window; }

bool decoder_advance(WiegandDecoder& d, std::uint64_t now, FrameEnd* end) {
  if (now > d.now) {
    d.now = now;
  }
  for (unsigned k = 0; k < 2 && !d.hinted; ++k) {
    if (d.level[k] != LineLevel::active) {
      continue;
    }
    if (d.active_since[k] == no_deadline) {
      d.active_since[k] = d.now;  // active from the start: timed from here
    } else if (d.now - d.active_since[k] > wiegand_long_active_ns) {
      hint(d, k == 0 ? DecoderHint::d0_long_active : DecoderHint::d1_long_active);
    }
  }
  if (pulse_undecided(d) && d.now - d.pulse_start >= wiegand_min_pulse_ns) {
    d.pulse_counted = true;  // still active, long enough: a bit from its start
    add_bit(d, d.pulse_line, d.pulse_start);
  }
  // An undecided pulse that began inside the gap may yet belong to it.
  if (d.in_frame && !pulse_undecided(d) && d.now - d.last_bit >= frame_gap(d)) {
    end_frame(d, end);
    return true;
  }
  return false;
}

void decoder_change(WiegandDecoder& d, unsigned line, bool active) {
  const LineLevel level = active ? LineLevel::active : LineLevel::inactive;
  if (d.level[line] == level) {
    return;  // a repeated value (a dump of all values) is no change
  }
  const bool was_known = d.level[line] != LineLevel::unknown;
  d.level[line] = level;
  d.active_since[line] = active && was_known ? d.now : no_deadline;
  check_start(d);
  const LineLevel other = d.level[line ^ 1U];
  if (!active) {
    if (d.pulse_pending && d.pulse_line == line) {
      d.pulse_pending = false;
      const std::uint64_t width = d.now - d.pulse_start;
      if (!d.pulse_counted && width >= wiegand_min_pulse_ns) {
        add_bit(d, line, d.pulse_start);
        d.pulse_counted = true;
      }
      if (d.pulse_counted && d.in_frame) {
        widen(d.seen.pulse_min, d.seen.pulse_max, width);
      }
    }
    d.armed = d.armed || other == LineLevel::inactive;
    return;
  }
  if (!d.armed) {
    return;
  }
  if (other == LineLevel::active) {
    spoil_frame(d);
    d.both_active = true;
    d.pulse_pending = false;
    return;
  }
  d.pulse_pending = true;
  d.pulse_counted = false;
  d.pulse_line = static_cast<std::uint8_t>(line);
  d.pulse_start = d.now;
}

void decoder_lost(WiegandDecoder& d) {
  spoil_frame(d);
  d.lost = true;
}

bool decoder_finish(WiegandDecoder& d, FrameEnd* end) {
  d.pulse_pending = false;  // cut off by the end: its length is unknown
  if (!d.in_frame) {
    return false;
  }
  // Its gap had not passed: more bits may have followed (the first 26 of a
  // longer frame look like a card).
  end_frame(d, end);
  end->fault = FrameFault::cut;
  return true;
}

std::uint64_t decoder_deadline(const WiegandDecoder& d) {
  if (!d.in_frame) {
    return no_deadline;
  }
  const std::uint64_t gap_end = saturating_add(d.last_bit, frame_gap(d));
  if (pulse_undecided(d)) {
    const std::uint64_t decided = saturating_add(d.pulse_start, wiegand_min_pulse_ns);
    return decided > gap_end ? decided : gap_end;
  }
  return gap_end;
}

DecoderHint decoder_take_hint(WiegandDecoder& d) {
  const DecoderHint taken = d.hint;
  d.hint = DecoderHint::none;
  return taken;
}
