// Test material in the reader's own terms: level changes of D0 and D1 with
// their times, the frames that make them, and captures (VCD text) of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LineEvent {
  enum Kind { change, lost, pause } kind;  // pause: time passes, nothing changes
  unsigned line;                           // change: 0 for D0, 1 for D1
  bool active;                             // change
  std::uint64_t time;                      // nanoseconds
};

// Bits in wire order, the first the most significant of value.
struct Bits {
  std::uint32_t count;
  std::uint64_t value;
};

Bits bits_of(std::uint32_t count, std::uint64_t value);
Bits w26_bits_of(unsigned facility_code, unsigned card_number);

struct Timing {
  std::uint64_t pulse;     // active time of each bit
  std::uint64_t interval;  // from one bit's start to the next
  std::uint64_t gap;       // after a frame's last bit, before the next frame
};

// One pulse per bit, the first starting at start.
std::vector<LineEvent> frame_events(Bits bits, std::uint64_t start, const Timing& timing);
// Frames one after another, the first at start.
std::vector<LineEvent> frames_events(const std::vector<Bits>& frames, std::uint64_t start,
                                     const Timing& timing);
void sort_by_time(std::vector<LineEvent>& events);

// How a capture is written.
struct VcdStyle {
  std::string timescale = "1 us";
  std::uint64_t unit_ns = 1000;  // what the timescale says: unit_ns / units_per_ns
  std::uint64_t units_per_ns = 1;
  std::string names[2] = {"D0", "D1"};
  std::string codes[2] = {"!", "\""};
  bool active_high = false;
  std::string before_wires;  // header text before the two wires' $var
  std::string after_wires;   // and after them
  bool initial_dump = true;  // both lines idle in a $dumpvars at #0
  // How long the recording runs on after the last change, as a recording
  // does (a time stamp at its end); 0: it ends at the last change, and
  // cuts the frame in progress.
  std::uint64_t runs_on_ns = 1000000000;
};

// A capture of the events (times must be whole units); nothing after them.
std::string vcd_of(const std::vector<LineEvent>& events, const VcdStyle& style = VcdStyle{});
