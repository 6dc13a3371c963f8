// The built cardmon replaying captures of the reader's lines (VCD) through
// the driver's decoder: whole outputs, statuses and traces.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "driver/w26_frame.h"
#include "tests/process.h"
#include "tests/wiegand_events.h"

namespace {

constexpr std::uint64_t us = 1000;
constexpr std::uint64_t ms = 1000 * us;
const Timing reader = {50 * us, 2 * ms, 40 * ms};

std::vector<Bits> cards(const std::vector<Card>& list) {
  std::vector<Bits> frames;
  frames.reserve(list.size());
  for (const Card& c : list) {
    frames.push_back(w26_bits_of(c.fc, c.cn));
  }
  return frames;
}

struct Replay {
  Outcome outcome;
  std::string trace;
  std::string device;  // WEXOREADER_DEVICE
};

Replay replay(const std::string& capture, const std::vector<std::string>& settings = {}) {
  TempDir dir;
  write_file(dir.file("capture.vcd"), capture);
  Launch launch;
  launch.program = cardmon_path();
  launch.sink = Sink::pipe;
  launch.environment = settings;
  Replay r;
  r.device = reader_path(dir.file("capture.vcd"));
  launch.environment.push_back("WEXOREADER_DEVICE=" + r.device);
  launch.environment.push_back("WEXOREADER_TRACE=" + reader_path(dir.file("trace")));
  r.outcome = run(launch, dir);
  r.trace = read_file(dir.file("trace"));
  return r;
}

// The trace's drop lines only.
// The trace's drop and hint lines.
std::string drops(const std::string& trace) {
  std::string out;
  for (std::size_t at = 0; at < trace.size();) {
    const std::size_t end = trace.find('\n', at);
    const std::string line = trace.substr(at, end - at + 1);
    if (line.rfind("drop", 0) == 0 || line.rfind("hint: ", 0) == 0) {
      out += line;
    }
    at = end + 1;
  }
  return out;
}

// --- Captures that play: the delivered frames, in order ----------------------

struct PlayCase {
  const char* name;
  std::string capture;
  std::vector<std::string> settings;
  std::vector<Card> delivered;
  std::string drops;  // the trace's drop lines
};

void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }

std::vector<LineEvent> glitched(std::vector<LineEvent> events) {
  // Spikes of 1 and 4 us on both lines between bits: noise, not bits.
  for (std::uint64_t t : {2 * ms, 12 * ms, 32 * ms}) {
    events.push_back({LineEvent::change, 0, true, t});
    events.push_back({LineEvent::change, 0, false, t + 1 * us});
    events.push_back({LineEvent::change, 1, true, t + 500 * us});
    events.push_back({LineEvent::change, 1, false, t + 504 * us});
  }
  sort_by_time(events);
  return events;
}

VcdStyle in_units(const char* timescale, std::uint64_t unit_ns, std::uint64_t units_per_ns = 1) {
  VcdStyle style;
  style.timescale = timescale;
  style.unit_ns = unit_ns;
  style.units_per_ns = units_per_ns;
  return style;
}

// The value changes of a capture, without its header.
// runs_on: how long the recording goes on after the last change.
std::string body_of(const std::vector<LineEvent>& events,
                    std::uint64_t runs_on = VcdStyle{}.runs_on_ns) {
  VcdStyle style;
  style.initial_dump = false;
  style.runs_on_ns = runs_on;
  return vcd_of(events, style).substr(vcd_of({}, style).size());
}

// The two lines' codes changed by x and z between frames and inside a
// $dumpoff block: undriven, they rest at their idle level.
std::string with_undriven(const std::vector<Card>& list) {
  VcdStyle style;
  style.runs_on_ns = 0;  // it goes on below
  std::string s = vcd_of(frames_events(cards(list), 1 * ms, reader), style);
  s += "#900000\n$dumpoff\nx!\nx\"\n$end\n#950000\n$dumpon\nz!\nZ\"\n$end\n";
  return s + body_of(frame_events(w26_bits_of(77, 7777), 1000 * ms, reader));
}

const std::vector<Card> three = {{1, 42}, {123, 12345}, {255, 65535}};

// Other wires first, the reader's lines in a nested scope, then more
// wires changing all the time.
std::string busy_capture() {
  VcdStyle style;
  style.before_wires =
      "$var wire 1 # CLK $end\n$var wire 8 $ bus [7:0] $end\n$var real 64 % level $end\n"
      "$scope module decoder $end\n";
  style.after_wires = "$upscope $end\n$var wire 1 & D0 $end\n";  // a second D0: not the first
  const std::string s = vcd_of(frames_events(cards(three), 1 * ms, reader), style);
  // Interleave other changes after every time stamp.
  std::string out;
  std::size_t pos = 0;
  for (std::size_t at = s.find('#'); at != std::string::npos; at = s.find('#', at + 1)) {
    if (at > 0 && s[at - 1] != '\n') {
      continue;
    }
    const std::size_t end = s.find('\n', at);
    out.append(s, pos, end + 1 - pos);
    out += "1#\nb1010 $\nr0.5 %\n0&\n";
    pos = end + 1;
  }
  out.append(s, pos, std::string::npos);
  return out;
}

std::string drop_line(unsigned bits, const char* start, const char* why) {
  return "drop(bits=" + std::to_string(bits) + ", start=" + start + " s): " + why + "\n";
}

// A frame's pulses at the given starts, each width wide: timing no
// generator of whole readers makes.
std::vector<LineEvent> pulses_at(Bits bits, const std::vector<std::uint64_t>& starts,
                                 std::uint64_t width) {
  std::vector<LineEvent> events;
  events.reserve(std::size_t{2} * bits.count);
  for (std::uint32_t i = 0; i < bits.count; ++i) {
    const unsigned line = (bits.value >> (bits.count - 1 - i)) & 1U;
    events.push_back({LineEvent::change, line, true, starts.at(i)});
    events.push_back({LineEvent::change, line, false, starts.at(i) + width});
  }
  return events;
}

// Bit starts interval apart from start, each moved by up to jitter either
// way (a fixed pattern): a reader's clock under kernel time stamps.
std::vector<std::uint64_t> jittered(std::uint64_t start, std::uint64_t interval,
                                    std::uint64_t jitter) {
  std::vector<std::uint64_t> starts;
  starts.reserve(w26_bits);
  for (std::uint64_t i = 0; i < w26_bits; ++i) {
    const std::uint64_t step = (i * 7919) % 21;  // 0..20
    starts.push_back(start + i * interval + jitter - jitter * step / 10);
  }
  return starts;
}

// What the trace says of a frame dropped for its timing, with the default
// window.
std::string timing_drop(const char* start, const char* pulses, const char* apart) {
  return drop_line(26, start,
                   (std::string("timing (pulses ") + pulses + " us, bits " + apart +
                    " us apart; a reader's: pulses WEXOREADER_PULSE_US=5-500, bits "
                    "WEXOREADER_INTERVAL_US=150-25000 apart, none more than twice another and "
                    "WEXOREADER_JITTER_US=500)")
                       .c_str());
}

const char* const swapped =
    "parity (right with D0 and D1 swapped: check the wiring or WEXOREADER_LINES)";
const std::string both_active_at_start =
    "hint: both lines are active at the start: WEXOREADER_ACTIVE is likely wrong (idle lines are "
    "inactive)\n";

std::vector<PlayCase> play_cases() {
  const std::vector<LineEvent> clean = frames_events(cards(three), 1 * ms, reader);
  // Among good frames, one of each kind a reader drops.
  std::vector<LineEvent> mixed =
      frames_events({w26_bits_of(1, 1), bits_of(34, 0x2AAAAAAAAULL), w26_bits_of(2, 2),
                     bits_of(37, 1), bits_of(4, 0x9), bits_of(8, 0xA5),
                     bits_of(26, w26_bits_of(3, 3).value ^ 2U), bits_of(64, 0), w26_bits_of(4, 4)},
                    1 * ms, reader);
  // A 70-bit frame (64 kept bits and 6 more) and D1 pulsing inside a D0 pulse.
  std::vector<LineEvent> faults =
      frames_events({bits_of(64, 0), w26_bits_of(5, 5)}, 1 * ms, reader);
  const std::vector<LineEvent> more = frame_events(bits_of(6, 0x3F), 1 * ms + 128 * ms, reader);
  faults.insert(faults.end(), more.begin(), more.end());
  const std::vector<LineEvent> both = frame_events(w26_bits_of(6, 6), 2000 * ms, reader);
  faults.insert(faults.end(), both.begin(), both.end());
  faults.push_back({LineEvent::change, 1, true, 2000 * ms + 20 * us});  // bit 1 is on D0
  faults.push_back({LineEvent::change, 1, false, 2000 * ms + 30 * us});
  const std::vector<LineEvent> last = frame_events(w26_bits_of(7, 7), 3000 * ms, reader);
  faults.insert(faults.end(), last.begin(), last.end());
  sort_by_time(faults);
  VcdStyle high;
  high.active_high = true;
  VcdStyle named;
  named.names[0] = "DATA0";
  named.names[1] = "DATA1";
  VcdStyle digit_named;  // by index, 1,0 would be the lines swapped
  digit_named.names[0] = "1";
  digit_named.names[1] = "0";
  const Timing slow = {100 * us, 20 * ms, 200 * ms};
  const Timing fast = {20 * us, 200 * us, 10 * ms};
  // Right parity, foreign timing: a burst too fast for a reader, the VM's
  // slow pace; then a card. And a serial bus read as D0 and D1 (bits 13 us
  // and 1.95 ms apart by turns): pairs of bits, each pair a frame of its
  // own once four of its intervals pass without a bit.
  std::vector<std::uint64_t> irregular;
  irregular.reserve(w26_bits);
  for (std::uint64_t i = 0, t = 10 * ms; i < w26_bits; ++i, t += i % 2 == 1 ? 13 * us : 1950 * us) {
    irregular.push_back(t);
  }
  std::vector<std::uint64_t> too_fast;
  too_fast.reserve(w26_bits);
  for (std::uint64_t i = 0; i < w26_bits; ++i) {
    too_fast.push_back(200 * ms + i * 50 * us);
  }
  const std::vector<LineEvent> bus = pulses_at(w26_bits_of(187, 57343), irregular, 6 * us);
  std::vector<LineEvent> noise = pulses_at(w26_bits_of(1, 1), too_fast, 20 * us);
  const std::vector<LineEvent> vm_pace =
      frame_events(w26_bits_of(2, 2), 400 * ms, {2 * ms, 8 * ms, 300 * ms});
  const std::vector<LineEvent> card = frame_events(w26_bits_of(3, 3), 1000 * ms, reader);
  for (const auto* part : {&vm_pace, &card}) {
    noise.insert(noise.end(), part->begin(), part->end());
  }
  std::string pairs;
  for (std::uint64_t i = 0; i < 10; ++i) {
    const std::uint64_t at = 10 * ms + i * 1963 * us;
    char when[16];
    std::snprintf(when, sizeof when, "0.%06llu", static_cast<unsigned long long>(at / us));
    pairs += drop_line(2, when, "bit count");
  }
  pairs += "drops left out: 3 (3 bit count)\n";
  // Every real reader's timing, jittered: fast, 1 ms, 2 ms, slow.
  std::vector<LineEvent> jitter =
      pulses_at(w26_bits_of(10, 1), jittered(10 * ms, 300 * us, 40 * us), 20 * us);
  for (const auto& [n, at, interval, spread, width] :
       {std::tuple{2U, 100 * ms, 1 * ms, 200 * us, 50 * us},
        std::tuple{3U, 300 * ms, 2 * ms, 400 * us, 50 * us},
        std::tuple{4U, 500 * ms, 20 * ms, 500 * us, 100 * us}}) {
    const std::vector<LineEvent> frame =
        pulses_at(w26_bits_of(10, n), jittered(at, interval, spread), width);
    jitter.insert(jitter.end(), frame.begin(), frame.end());
  }
  return {
      {"clean_frames", vcd_of(clean), {}, three, ""},
      {"a_bus_read_as_a_reader", vcd_of(bus), {}, {}, pairs},
      {"right_parity_foreign_timing",
       vcd_of(noise),
       {},
       {{3, 3}},
       timing_drop("0.200000", "20-20", "50-50") +
           drop_line(26, "0.400000",
                     "timing (pulses 2000-2000 us, bits 8000-8000 us apart; a reader's: pulses "
                     "WEXOREADER_PULSE_US=5-500, bits WEXOREADER_INTERVAL_US=150-25000 apart, "
                     "none more than twice another and WEXOREADER_JITTER_US=500)")},
      {"the_vm_pace_with_its_window",
       vcd_of(vm_pace),
       {"WEXOREADER_PULSE_US=5-7900", "WEXOREADER_INTERVAL_US=1-25000",
        "WEXOREADER_JITTER_US=16000", "WEXOREADER_FRAME_GAP_MS=150"},
       {{2, 2}},
       ""},
      {"every_reader_timing_with_jitter",
       vcd_of(jitter),
       {},
       {{10, 1}, {10, 2}, {10, 3}, {10, 4}},
       ""},
      {"drop_reasons",
       vcd_of(mixed),
       {},
       {{1, 1}, {2, 2}, {4, 4}},
       drop_line(34, "0.091000", "bit count") + drop_line(37, "0.287000", "bit count") +
           drop_line(4, "0.399000", "bit count") + drop_line(8, "0.445000", "bit count") +
           drop_line(26, "0.499000", "parity") + drop_line(64, "0.589000", "bit count")},
      {"faults",
       vcd_of(faults),
       {},
       {{5, 5}, {7, 7}},
       drop_line(70, "0.001000", "longer than 64 bits") +
           drop_line(26, "2.000000", "both lines active")},
      {"glitches", vcd_of(glitched(clean)), {}, three, ""},
      {"undriven_lines",
       with_undriven(three),
       {},
       {{1, 42}, {123, 12345}, {255, 65535}, {77, 7777}},
       ""},
      {"timescale_1ns", vcd_of(clean, in_units("1 ns", 1)), {}, three, ""},
      {"timescale_10ns", vcd_of(clean, in_units("10ns", 10)), {}, three, ""},
      {"timescale_100us",
       vcd_of(frames_events(cards(three), 1 * ms, {100 * us, 2 * ms, 40 * ms}),
              in_units("100 us", 100 * us)),
       {},
       three,
       ""},
      // Pulses as long as a unit: wider than the default window takes.
      {"timescale_1ms",
       vcd_of(frames_events(cards(three), 1 * ms, {1 * ms, 2 * ms, 40 * ms}), in_units("1 ms", ms)),
       {"WEXOREADER_PULSE_US=5-1000"},
       three,
       ""},
      {"timescale_100ps", vcd_of(clean, in_units("100 ps", 1, 10)), {}, three, ""},
      {"timescale_1fs", vcd_of(clean, in_units("1 fs", 1, 1000000)), {}, three, ""},
      {"extra_wires_and_scopes", busy_capture(), {}, three, ""},
      {"named_lines", vcd_of(clean, named), {"WEXOREADER_LINES=DATA0,DATA1"}, three, ""},
      {"numbered_lines", busy_capture(), {"WEXOREADER_LINES=3,4"}, three, ""},
      // A number is a name first: D0's wire is named "1", D1's "0".
      {"names_that_are_numbers", vcd_of(clean, digit_named), {"WEXOREADER_LINES=1,0"}, three, ""},
      {"lines_swapped",
       vcd_of(clean),
       {"WEXOREADER_LINES=D1,D0"},
       {},
       drop_line(26, "0.001000", swapped) + drop_line(26, "0.091000", swapped) +
           drop_line(26, "0.181000", swapped)},
      {"active_high", vcd_of(clean, high), {"WEXOREADER_ACTIVE=high"}, three, ""},
      {"active_high_read_as_low", vcd_of(clean, high), {}, {}, both_active_at_start},
      {"slow_reader_with_its_gap",
       vcd_of(frames_events(cards(three), 1 * ms, slow)),
       {"WEXOREADER_FRAME_GAP_MS=100"},
       three,
       ""},
      {"fast_reader_with_its_gap",
       vcd_of(frames_events(cards(three), 1 * ms, fast)),
       {"WEXOREADER_FRAME_GAP_MS=1"},
       three,
       ""},
      {"empty_settings_are_the_defaults",
       vcd_of(clean),
       {"WEXOREADER_LINES=", "WEXOREADER_ACTIVE=", "WEXOREADER_FRAME_GAP_MS="},
       three,
       ""},
      {"blank_lines_before_the_header", "\n\n  \r\n" + vcd_of(clean), {}, three, ""},
  };
}

class Captures : public ::testing::TestWithParam<PlayCase> {};

TEST_P(Captures, DeliverTheirValidFramesInOrder) {
  const PlayCase& c = GetParam();
  const Replay r = replay(c.capture, c.settings);
  EXPECT_TRUE(r.outcome.exited(0)) << r.outcome.describe();
  EXPECT_EQ(r.outcome.out, card_lines(c.delivered) + communication_failure_line);
  EXPECT_EQ(r.outcome.err, driver_says("the reading ended: end of capture"));
  EXPECT_EQ(drops(r.trace), c.drops);
  EXPECT_NE(r.trace.find("-> 0: end of capture\n"), std::string::npos) << r.trace;
}

INSTANTIATE_TEST_SUITE_P(Replay, Captures, ::testing::ValuesIn(play_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Capture, TraceSaysWhatWasOpenedAndWhatCameOfIt) {
  const std::vector<LineEvent> events =
      frames_events({w26_bits_of(1, 2), bits_of(4, 5)}, 1 * ms, reader);
  const Replay r = replay(vcd_of(events));
  ASSERT_TRUE(r.outcome.exited(0)) << r.outcome.describe();
  EXPECT_EQ(r.trace,
            "source: capture, D0 variable 0 \"D0\" (code !), D1 variable 1 \"D1\" (code \"), 1 "
            "time unit = "
            "1000/1 ns, active low, frame gap 25 ms\n"
            "open(handle=0) -> 1, handle=0x5745584F\n"
            "receive(handle=0x5745584F, length=3) -> 1, frame=010002\n"
            "drop(bits=4, start=0.091000 s): bit count\n"
            "receive(handle=0x5745584F, length=3) -> 0: end of capture\n");
}

// --- Captures that break off: what came before is delivered ------------------

struct BreakCase {
  const char* name;
  std::string tail;  // after two good frames
  int line;          // of the tail where the capture breaks; 0 for its end
  std::string why;   // the last receive's reason
  std::vector<Card> delivered;
};

void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class Breaks : public ::testing::TestWithParam<BreakCase> {};

TEST_P(Breaks, EndTheCaptureThere) {
  const BreakCase& c = GetParam();
  // The recording runs on for 100 ms: the tails' times come after.
  VcdStyle style;
  style.runs_on_ns = 100 * ms;
  const std::string good = vcd_of(frames_events(cards({{1, 1}, {2, 2}}), 1 * ms, reader), style);
  const Replay r = replay(good + c.tail);
  EXPECT_TRUE(r.outcome.exited(0)) << r.outcome.describe();
  EXPECT_EQ(r.outcome.out, card_lines(c.delivered) + communication_failure_line);
  const std::string why =
      c.line == 0
          ? c.why
          : "capture ends at line " +
                std::to_string(std::count(good.begin(), good.end(), '\n') + c.line) + ": " + c.why;
  const std::string last = "receive(handle=0x5745584F, length=3) -> 0: " + why + "\n";
  ASSERT_GE(r.trace.size(), last.size());
  EXPECT_EQ(r.trace.substr(r.trace.size() - last.size()), last) << r.trace;
}

// Cut after a line in the middle of a frame.
std::string partial_frame() {
  const std::string body = body_of(frame_events(w26_bits_of(3, 3), 1000 * ms, reader));
  return body.substr(0, body.find('\n', body.size() / 2) + 1);
}

// A whole frame whose gap has not passed when the tail comes.
std::string whole_frame_then(const std::string& tail) {
  return body_of(frame_events(w26_bits_of(3, 3), 1000 * ms, reader), 0) + tail;
}

int lines_in(const std::string& s) {
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

INSTANTIATE_TEST_SUITE_P(
    Replay, Breaks,
    ::testing::Values(
        BreakCase{"end_of_file", "", 0, "end of capture", {{1, 1}, {2, 2}}},
        BreakCase{"cut_in_a_frame", partial_frame(), 0, "end of capture", {{1, 1}, {2, 2}}},
        BreakCase{"time_goes_backwards", "#5\n0!\n", 1, "time goes backwards", {{1, 1}, {2, 2}}},
        BreakCase{"time_out_of_range",
                  "#18446744073709551616\n",
                  1,
                  "time out of range",
                  {{1, 1}, {2, 2}}},
        BreakCase{"time_overflows_when_scaled",
                  "#18446744073709552\n",
                  1,
                  "time out of range",
                  {{1, 1}, {2, 2}}},
        BreakCase{
            "malformed_change", "#900000\n?!\n1!\n", 2, "malformed value change", {{1, 1}, {2, 2}}},
        // The frame in progress, its gap not yet passed, is cut by the
        // break: dropped, whole as it looks.
        BreakCase{"frame_in_progress_at_the_break",
                  whole_frame_then("#1\n"),
                  lines_in(whole_frame_then("")) + 1,
                  "time goes backwards",
                  {{1, 1}, {2, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Captures and settings that cannot be opened ----------------------------

struct OpenCase {
  const char* name;
  std::string capture;
  std::vector<std::string> settings;
  std::string why;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public ::testing::TestWithParam<OpenCase> {};

TEST_P(Refusals, MakeOpenFailWithTheReason) {
  const OpenCase& c = GetParam();
  const Replay r = replay(c.capture, c.settings);
  EXPECT_TRUE(r.outcome.exited(0)) << r.outcome.describe();
  EXPECT_EQ(r.outcome.out, open_failure_line);
  // Without a trace too: the refused setting as given (each case sets only
  // the one it is about), or else the source, and the reason.
  const std::string given =
      c.why.rfind("WEXOREADER_", 0) == 0 ? c.settings.at(0) : "WEXOREADER_DEVICE=" + r.device;
  EXPECT_EQ(r.outcome.err, driver_says("cannot open the reader (" + given + "): " + c.why));
  EXPECT_EQ(r.trace, "open(handle=0) -> 0: " + c.why + "\n");
}

std::vector<OpenCase> open_cases() {
  const std::string good = vcd_of(frame_events(w26_bits_of(1, 2), 1 * ms, reader));
  VcdStyle bus;
  bus.before_wires = "$var wire 4 # D0 $end\n";
  VcdStyle same;
  same.codes[1] = "!";
  VcdStyle many_wires;  // eight others before the reader's two
  for (int i = 0; i < 8; ++i) {
    many_wires.before_wires +=
        "$var wire 1 w" + std::to_string(i) + " w" + std::to_string(i) + " $end\n";
  }
  const std::string lines = "WEXOREADER_LINES must be two lines, D0 first, separated by a comma";
  const std::string item =
      "WEXOREADER_LINES: each line is an offset or a name of 1 to 63 characters";
  const std::string active = "WEXOREADER_ACTIVE must be low or high";
  const std::string gap =
      "WEXOREADER_FRAME_GAP_MS must be a whole number of milliseconds from 1 to 1000";
  return {
      {"lines_without_comma", good, {"WEXOREADER_LINES=D0"}, lines},
      {"three_lines", good, {"WEXOREADER_LINES=D0,D1,D2"}, lines},
      {"empty_line", good, {"WEXOREADER_LINES=,D1"}, item},
      {"overlong_name", good, {"WEXOREADER_LINES=D0," + std::string(64, 'x')}, item},
      {"same_line_twice",
       good,
       {"WEXOREADER_LINES=D1,D1"},
       "WEXOREADER_LINES names the same line twice"},
      {"active_upper_case", good, {"WEXOREADER_ACTIVE=LOW"}, active},
      {"active_number", good, {"WEXOREADER_ACTIVE=0"}, active},
      {"gap_zero", good, {"WEXOREADER_FRAME_GAP_MS=0"}, gap},
      {"gap_too_long", good, {"WEXOREADER_FRAME_GAP_MS=1001"}, gap},
      {"gap_with_unit", good, {"WEXOREADER_FRAME_GAP_MS=25ms"}, gap},
      {"gap_negative", good, {"WEXOREADER_FRAME_GAP_MS=-5"}, gap},
      {"pulse_window_upside_down",
       good,
       {"WEXOREADER_PULSE_US=500-5"},
       "WEXOREADER_PULSE_US must be MIN-MAX, whole microseconds from 1 to 1000000"},
      {"interval_window_of_one_figure",
       good,
       {"WEXOREADER_INTERVAL_US=2000"},
       "WEXOREADER_INTERVAL_US must be MIN-MAX, whole microseconds from 1 to 1000000"},
      {"jitter_with_a_unit",
       good,
       {"WEXOREADER_JITTER_US=1ms"},
       "WEXOREADER_JITTER_US must be whole microseconds from 0 to 1000000"},
      {"no_variables_at_all",
       "$timescale 1 us $end\n$enddefinitions $end\n",
       {},
       "capture: D0 \"D0\": not in the capture (it has no variables)"},
      {"more_variables_than_are_shown",
       vcd_of({}, many_wires),
       {"WEXOREADER_LINES=DATA0,D1"},
       "capture: D0 \"DATA0\": not in the capture (it has 0 \"w0\", 1 \"w1\", 2 \"w2\", 3 "
       "\"w3\", 4 \"w4\", 5 \"w5\", 6 \"w6\", 7 \"w7\", ...)"},
      {"no_such_wire",
       good,
       {"WEXOREADER_LINES=D0,DATA1"},
       "capture: D1 \"DATA1\": not in the capture (it has 0 \"D0\", 1 \"D1\")"},
      {"no_such_variable",
       good,
       {"WEXOREADER_LINES=0,7"},
       "capture: D1 variable 7: not in the capture (it has 0 \"D0\", 1 \"D1\")"},
      {"many_variables_none_of_them",
       busy_capture(),
       {"WEXOREADER_LINES=DATA0,D1"},
       "capture: D0 \"DATA0\": not in the capture (it has 0 \"CLK\", 1 \"bus\", 2 \"level\", 3 "
       "\"D0\", 4 \"D1\", 5 \"D0\")"},
      // Neither a capture nor frame lines: what it looks like.
      {"empty_file",
       "",
       {},
       "the file is empty: a capture is a VCD file, a text source holds frame lines"},
      {"blank_lines_only",
       "\n  \r\n\t\n",
       {},
       "the file holds only blank lines: a capture is a VCD file, a text source holds frame lines"},
      {"a_session_file",
       std::string("PK\3\4\24\0\0\0\10\0metadata", 18),
       {},
       "not text but a ZIP archive (a logic analyzer's own session file, such as sigrok's .sr?): "
       "export the capture as VCD"},
      {"binary",
       std::string("\n\x7f"
                   "ELF\2\1\1\0",
                   9),
       {},
       "not text (byte 0x7F at offset 1 of the first lines): export the capture as VCD, or write "
       "frame lines"},
      {"an_analog_export",
       "# exported\nTime [s],Analog 0,Analog 1\n0.000000,3.29,3.31\n0.000001,3.28,3.30\n",
       {},
       "no frame lines: line 2 is \"Time [s],Analog 0,Analog 1\" (a frame line is 26 bits as 0s "
       "and 1s; a capture is a VCD file)"},
      {"not_one_bit", vcd_of({}, bus), {}, "capture: D0 \"D0\": not a 1-bit wire"},
      {"same_signal", vcd_of({}, same), {}, "capture: line 8: D0 and D1 are the same signal"},
      {"header_cut_off",
       good.substr(0, good.find("$enddefinitions")),
       {},
       "capture: line 8: the capture ends in its header"},
      {"malformed_header", "$date today $end\nD0 D1\n", {}, "capture: line 2: malformed header"},
      {"bad_timescale",
       "$timescale 2 ns $end\n" + good.substr(good.find("$scope")),
       {},
       "capture: line 1: malformed $timescale"},
  };
}

INSTANTIATE_TEST_SUITE_P(Replay, Refusals, ::testing::ValuesIn(open_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Capture, TextSourcesIgnoreTheLineSettings) {
  TempDir dir;
  write_file(dir.file("cards.w26"), frame_line(9, 9));
  Launch launch;
  launch.program = cardmon_path();
  launch.environment = {"WEXOREADER_DEVICE=" + reader_path(dir.file("cards.w26")),
                        "WEXOREADER_LINES=nonsense", "WEXOREADER_ACTIVE=sideways",
                        "WEXOREADER_FRAME_GAP_MS=0"};
  const Outcome o = run(launch, dir);
  EXPECT_TRUE(o.exited(0)) << o.describe();
  EXPECT_EQ(o.out, card_line(9, 9) + communication_failure_line);
}

// A trace file that cannot be opened is said on standard error, with the
// path and the system's error, and the reading goes on without it.
TEST(Capture, AnUnopenableTraceIsSaidAndTheReadingGoesOn) {
  TempDir dir;
  write_file(dir.file("cards.w26"), frame_line(1, 2));
  Launch launch;
  launch.program = cardmon_path();
  const std::string trace = reader_path(dir.file("no-such-folder/trace"));
  launch.environment = {"WEXOREADER_DEVICE=" + reader_path(dir.file("cards.w26")),
                        "WEXOREADER_TRACE=" + trace};
  const Outcome o = run(launch, dir);
  EXPECT_TRUE(o.exited(0)) << o.describe();
  EXPECT_EQ(o.out, card_line(1, 2) + communication_failure_line);
  EXPECT_EQ(o.err, driver_says("cannot open WEXOREADER_TRACE \"" + trace + "\" (" +
                               (under_wine() ? "error 3: system error"
                                             : "error 2: No such file or directory") +
                               "); reading on without a trace") +
                       driver_says_ended());
}

// A trace on standard error ("-" or /dev/stderr) writes to descriptor 2 as
// it is: with 2>&1 into a file, trace and card lines share one offset, so
// neither overwrites the other.
TEST(Capture, ATraceOnStandardErrorSharesAFileWithTheOutput) {
  for (const char* name : {"-", "/dev/stderr"}) {
    TempDir dir;
    write_file(dir.file("cards.w26"), frame_line(1, 2) + frame_line(3, 4));
    Launch launch;
    launch.program = cardmon_path();
    const std::string source = reader_path(dir.file("cards.w26"));
    launch.environment = {"WEXOREADER_DEVICE=" + source, std::string("WEXOREADER_TRACE=") + name};
    launch.sink = Sink::file;
    launch.sink_path = dir.file("log");
    launch.err_to_out = true;
    const Outcome o = run(launch, dir);
    EXPECT_TRUE(o.exited(0)) << o.describe();
    // The trace as it happens; the card lines when cardmon's buffer goes
    // out, at its end (a file gets whole buffers).
    EXPECT_EQ(read_file(dir.file("log")),
              "source: text frame lines, " + source + " (a file)\n" +
                  "open(handle=0) -> 1, handle=0x5745584F\n"
                  "receive(handle=0x5745584F, length=3) -> 1, frame=010002\n"
                  "receive(handle=0x5745584F, length=3) -> 1, frame=030004\n"
                  "receive(handle=0x5745584F, length=3) -> 0: end of source\n" +
                  card_line(1, 2) + card_line(3, 4) + communication_failure_line)
        << name;
  }
}

// A trace that cannot be written is said once on standard error and stops;
// the reading goes on.
TEST(Capture, AnUnwritableTraceStopsAndTheReadingGoesOn) {
  if (under_wine()) {
    GTEST_SKIP() << "/dev/full is Linux's";
  }
  TempDir dir;
  write_file(dir.file("cards.w26"), frame_line(1, 2) + frame_line(3, 4));
  Launch launch;
  launch.program = cardmon_path();
  launch.environment = {"WEXOREADER_DEVICE=" + dir.file("cards.w26"), "WEXOREADER_TRACE=/dev/full"};
  const Outcome o = run(launch, dir);
  EXPECT_TRUE(o.exited(0)) << o.describe();
  EXPECT_EQ(o.out, card_line(1, 2) + card_line(3, 4) + communication_failure_line);
  EXPECT_EQ(
      o.err,
      "wexoreader: cannot write to WEXOREADER_TRACE \"/dev/full\" (error 28: No space left on "
      "device); the trace stops here\n" +
          driver_says_ended());
}

// A text source says what it opened; a character device that is not a GPIO
// chip is named as such.
TEST(Capture, ATextSourceSaysWhatItOpened) {
  if (under_wine()) {
    GTEST_SKIP() << "no /dev/null path under wine";
  }
  TempDir dir;
  Launch launch;
  launch.program = cardmon_path();
  launch.environment = {"WEXOREADER_DEVICE=/dev/null", "WEXOREADER_TRACE=" + dir.file("trace")};
  const Outcome o = run(launch, dir);
  EXPECT_TRUE(o.exited(0)) << o.describe();
  EXPECT_EQ(read_file(dir.file("trace")),
            "source: text frame lines, /dev/null (a character device, not a GPIO chip)\n"
            "open(handle=0) -> 1, handle=0x5745584F\n"
            "receive(handle=0x5745584F, length=3) -> 0: end of source\n");
}

// A flood of drops: at most ten lines a second of the source's time, then
// one line with how many were left out, by reason, when the second is over
// or the source ends.
TEST(Capture, AFloodOfDropsIsCutToTenLinesASecond) {
  // 25 bad frames in 0.85 s: 5 with a parity error, 20 of 4 bits.
  std::vector<Bits> burst;
  burst.reserve(25);
  for (int i = 0; i < 25; ++i) {
    burst.push_back(i % 5 == 0 ? bits_of(26, w26_bits_of(1, 1).value ^ 1U) : bits_of(4, 5));
  }
  const Timing quick = {50 * us, 500 * us, 30 * ms};
  std::vector<LineEvent> events = frames_events(burst, 1 * ms, quick);
  const std::vector<LineEvent> later =
      frames_events({bits_of(8, 1), w26_bits_of(2, 2), bits_of(8, 1)}, 5000 * ms, reader);
  events.insert(events.end(), later.begin(), later.end());
  const Replay r = replay(vcd_of(events));
  EXPECT_TRUE(r.outcome.exited(0)) << r.outcome.describe();
  EXPECT_EQ(r.outcome.out, card_line(2, 2) + communication_failure_line);
  std::vector<std::string> got;
  const std::string lines = drops(r.trace);
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = lines.find('\n', at);
    got.push_back(lines.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(got.size(), 13U) << lines;
  for (std::size_t k = 0; k < 10; ++k) {
    EXPECT_EQ(got[k].rfind(k % 5 == 0 ? "drop(bits=26, " : "drop(bits=4, ", 0), 0U) << got[k];
  }
  // Said when the next drop comes, a new second; nothing is left at the end.
  EXPECT_EQ(got[10], "drops left out: 15 (3 parity, 12 bit count)");
  EXPECT_EQ(got[11], "drop(bits=8, start=5.000000 s): bit count");
  EXPECT_EQ(got[12].rfind("drop(bits=8, start=5.", 0), 0U) << got[12];
}

// A flood of bad text lines is cut the same way, by the system's clock;
// whatever is left out is said when the source ends.
TEST(Capture, AFloodOfBadTextLinesIsCutToo) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 30; ++i) {
    text += "junk\n";
  }
  write_file(dir.file("cards.w26"), text + frame_line(1, 2));
  Launch launch;
  launch.program = cardmon_path();
  launch.environment = {"WEXOREADER_DEVICE=" + reader_path(dir.file("cards.w26")),
                        "WEXOREADER_TRACE=" + reader_path(dir.file("trace"))};
  const Outcome o = run(launch, dir);
  EXPECT_TRUE(o.exited(0)) << o.describe();
  EXPECT_EQ(o.out, card_line(1, 2) + communication_failure_line);
  const std::string trace = read_file(dir.file("trace"));
  std::size_t shown = 0;
  for (std::size_t at = trace.find("drop(line="); at != std::string::npos;
       at = trace.find("drop(line=", at + 1)) {
    ++shown;
  }
  // Ten a second, the rest counted: all 30 are accounted for.
  ASSERT_GE(shown, 10U);
  const std::string left = "drops left out: " + std::to_string(30 - shown) + " (";
  if (shown < 30) {
    EXPECT_NE(trace.find(left), std::string::npos) << trace;
  }
  EXPECT_LE(shown, 20U) << trace;  // the run takes well under two seconds
}

// A capture streamed through a FIFO, as a tool writing it live would: each
// frame shows once the capture's time has passed its gap.
TEST(Capture, PlaysFromAFifo) {
  TempDir dir;
  const std::string fifo = dir.file("capture.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  Launch launch;
  launch.program = cardmon_path();
  launch.sink = Sink::file;
  launch.sink_path = dir.file("stdout");
  launch.environment = {"WEXOREADER_DEVICE=" + reader_path(fifo),
                        "WEXOREADER_TRACE=" + reader_path(dir.file("trace"))};
  const std::string capture = vcd_of(frames_events(cards(three), 1 * ms, reader));
  const std::size_t half = capture.find("#91000\n") + 7;  // the second frame's start
  ASSERT_EQ(write(writer, capture.data(), half), static_cast<ssize_t>(half));
  const pid_t pid = start(launch, dir.file("stderr"));
  // The first card shows once the capture's time has passed its gap, while
  // the rest has not been written yet.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (read_file(dir.file("trace")).find("frame=01002A") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_NE(read_file(dir.file("trace")).find("frame=01002A"), std::string::npos);
  ASSERT_EQ(write(writer, capture.data() + half, capture.size() - half),
            static_cast<ssize_t>(capture.size() - half));
  close(writer);
  const Outcome o = finish(pid, launch, -1, dir.file("stderr"));
  EXPECT_TRUE(o.exited(0)) << o.describe();
  EXPECT_EQ(o.out, card_lines(three) + communication_failure_line);
}

}  // namespace
