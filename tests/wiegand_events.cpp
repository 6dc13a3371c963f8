/*
 * Turns frames of bits into timed level changes, and those changes into VCD text. frames_events
 * builds on frame_events, moving the start time on after each frame. vcd_of writes events in the
 * order given, so lists merged from several sources need sort_by_time first.
 */
#include "tests/wiegand_events.h"

#include <algorithm>

#include "driver/wiegand_decoder.h"

Bits bits_of(std::uint32_t count, std::uint64_t value) { return {count, value}; }

Bits w26_bits_of(unsigned facility_code, unsigned card_number) {
  return {26, w26_pack(facility_code, card_number)};
}

std::vector<LineEvent> frame_events(Bits bits, std::uint64_t start, const Timing& timing) {
  std::vector<LineEvent> events;
  for (std::uint32_t i = 0; i < bits.count; ++i) {
    // The bit's value is also the line that pulses. With count 26, i = 0 shifts by 25 and takes
    // the top bit, i = 25 takes the lowest.
    const unsigned line = static_cast<unsigned>(bits.value >> (bits.count - 1 - i) & 1U);
    const std::uint64_t t = start + i * timing.interval;
    events.push_back({LineEvent::change, line, true, t});
    events.push_back({LineEvent::change, line, false, t + timing.pulse});
  }
  return events;
}

std::vector<LineEvent> frames_events(const std::vector<Bits>& frames, std::uint64_t start,
                                     const Timing& timing) {
  std::vector<LineEvent> events;
  std::uint64_t t = start;
  for (const Bits& bits : frames) {
    const std::vector<LineEvent> one = frame_events(bits, t, timing);
    events.insert(events.end(), one.begin(), one.end());
    // The gap runs from the last bit's start, not its pulse's end: 26 bits at interval 2000 and
    // gap 50000 move t by 100000.
    t += (bits.count - 1) * timing.interval + timing.gap;
  }
  return events;
}

void sort_by_time(std::vector<LineEvent>& events) {
  // Stable, so changes at the same time keep their order.
  std::stable_sort(events.begin(), events.end(),
                   [](const LineEvent& a, const LineEvent& b) { return a.time < b.time; });
}

std::string vcd_of(const std::vector<LineEvent>& events, const VcdStyle& style) {
  const char active = style.active_high ? '1' : '0';
  const char idle = style.active_high ? '0' : '1';
  std::string s = "$date today $end\n$version cardmon tests $end\n$timescale " + style.timescale +
                  " $end\n$scope module reader $end\n" + style.before_wires;
  for (int k = 0; k < 2; ++k) {
    s += "$var wire 1 " + style.codes[k] + " " + style.names[k] + " $end\n";
  }
  s += style.after_wires + "$upscope $end\n$enddefinitions $end\n";
  if (style.initial_dump) {
    s += "#0\n$dumpvars\n";
    s += std::string(1, idle) + style.codes[0] + "\n" + idle + style.codes[1] + "\n$end\n";
  }
  // The dump has already written #0, so a change at time 0 adds no second stamp.
  bool stamped = style.initial_dump;
  std::uint64_t last = 0;
  std::uint64_t last_ns = 0;
  bool changed = false;
  for (const LineEvent& e : events) {
    if (e.kind != LineEvent::change) {
      continue;
    }
    changed = true;
    last_ns = e.time;
    // Multiplying first keeps the integer division exact for whole units.
    const std::uint64_t t = e.time * style.units_per_ns / style.unit_ns;
    if (!stamped || t != last) {
      s += "#" + std::to_string(t) + "\n";
      stamped = true;
      last = t;
    }
    s += std::string(1, e.active ? active : idle) + style.codes[e.line] + "\n";
  }
  if (changed && style.runs_on_ns > 0) {
    s += "#" + std::to_string((last_ns + style.runs_on_ns) * style.units_per_ns / style.unit_ns) +
         "\n";
  }
  return s;
}
