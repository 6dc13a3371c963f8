// The Wiegand decoder over sequences of line changes: every framing rule and
// the timing real readers use, as a table.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/trace.h"
#include "driver/wiegand_decoder.h"
#include "tests/wiegand_events.h"

namespace {

constexpr std::uint64_t us = 1000;
constexpr std::uint64_t ms = 1000 * us;

// What came out, one entry per frame end: "123,12345" when delivered,
// otherwise "<fault> <bits>". The source's time runs on for a gap after
// the last event, unless it is cut there.
std::vector<std::string> decode(const std::vector<LineEvent>& events, std::uint64_t gap,
                                LineLevel d0 = LineLevel::inactive,
                                LineLevel d1 = LineLevel::inactive, bool cut = false) {
  WiegandDecoder d = {};
  decoder_reset(d, gap, d0, d1, 0);
  std::vector<std::string> out;
  FrameEnd end = {};
  const auto take = [&](bool ended) {
    if (!ended) {
      return;
    }
    if (end.fault == FrameFault::none) {
      out.push_back(std::to_string(end.frame[0]) + "," +
                    std::to_string(end.frame[1] * 256 + end.frame[2]));
    } else {
      out.push_back(std::string(frame_fault_text(end.fault)) + " " + std::to_string(end.bits));
    }
  };
  for (const LineEvent& e : events) {
    take(decoder_advance(d, e.time, &end));
    if (e.kind == LineEvent::change) {
      decoder_change(d, e.line, e.active);
    } else if (e.kind == LineEvent::lost) {
      decoder_lost(d);
    }
  }
  if (!cut && !events.empty()) {
    take(decoder_advance(d, events.back().time + gap, &end));
  }
  take(decoder_finish(d, &end));
  return out;
}

struct Case {
  const char* name;
  std::vector<LineEvent> events;
  std::uint64_t gap;
  std::vector<std::string> expected;
  LineLevel d0 = LineLevel::inactive;
  LineLevel d1 = LineLevel::inactive;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Timing standard = {50 * us, 2 * ms, 30 * ms};

std::vector<LineEvent> then(std::vector<LineEvent> a, const std::vector<LineEvent>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A frame whose bit i (from 0) is replaced by a pulse of the given width.
std::vector<LineEvent> with_pulse_width(std::uint32_t bit, std::uint64_t width) {
  std::vector<LineEvent> events = frame_events(w26_bits_of(1, 42), 0, standard);
  const std::size_t on = 2 * static_cast<std::size_t>(bit);
  events[on + 1].time = events[on].time + width;
  return events;
}

std::vector<Case> cases() {
  const std::string card = "123,12345";
  const std::vector<LineEvent> frame = frame_events(w26_bits_of(123, 12345), 0, standard);
  const std::uint64_t frame_end = frame.back().time;
  std::vector<LineEvent> glitch = frame;
  // A 2 us spike on D1 between two bits.
  glitch.push_back({LineEvent::change, 1, true, 11 * ms + 500 * us});
  glitch.push_back({LineEvent::change, 1, false, 11 * ms + 502 * us});
  sort_by_time(glitch);
  std::vector<LineEvent> both = frame;
  // D0 during bit 3's pulse on D1.
  both.push_back({LineEvent::change, 0, true, 4 * ms + 10 * us});
  both.push_back({LineEvent::change, 0, false, 4 * ms + 20 * us});
  sort_by_time(both);
  std::vector<LineEvent> lost = frame;
  lost.insert(lost.begin() + 20, {LineEvent::lost, 0, false, lost[20].time});
  std::vector<LineEvent> parity =
      frame_events(bits_of(26, w26_bits_of(123, 12345).value ^ 1U), 0, standard);
  return {
      {"one_frame", frame, 25 * ms, {card}},
      {"edge_values",
       then(frame_events(w26_bits_of(0, 0), 0, standard),
            frame_events(w26_bits_of(255, 65535), 200 * ms, standard)),
       25 * ms,
       {"0,0", "255,65535"}},
      // Timing extremes of real readers, with a gap to match.
      {"fast_reader",
       frame_events(w26_bits_of(7, 700), 0, {20 * us, 200 * us, 1 * ms}),
       1 * ms,
       {"7,700"}},
      {"slow_reader",
       frame_events(w26_bits_of(7, 700), 0, {100 * us, 20 * ms, 50 * ms}),
       50 * ms,
       {"7,700"}},
      {"slow_reader_too_small_gap",
       frame_events(w26_bits_of(7, 700), 0, {100 * us, 20 * ms, 50 * ms}), 10 * ms,
       std::vector<std::string>(26, "bit count 1")},
      {"two_frames_a_gap_apart",
       then(frame, frame_events(w26_bits_of(1, 2), frame_end + 25 * ms, standard)),
       25 * ms,
       {card, "1,2"}},
      // Within one interval: the reader's next bits, one frame.
      {"two_frames_closer_than_the_gap",
       then(frame, frame_events(w26_bits_of(1, 2), frame_end + 1 * ms, standard)),
       25 * ms,
       {"bit count 52"}},
      // Four of the frame's intervals without a bit end it before the gap:
      // a stray pulse 10 ms after a card (bits 2 ms apart) spoils nothing.
      {"stray_pulse_after_a_card",
       then(frame, {{LineEvent::change, 1, true, frame_end + 10 * ms},
                    {LineEvent::change, 1, false, frame_end + 10 * ms + 50 * us}}),
       25 * ms,
       {card, "bit count 1"}},
      {"stray_pulse_within_four_intervals",
       then(frame, {{LineEvent::change, 1, true, frame_end + 5 * ms},
                    {LineEvent::change, 1, false, frame_end + 5 * ms + 50 * us}}),
       25 * ms,
       {"bit count 27"}},
      {"glitch_is_no_bit", glitch, 25 * ms, {card}},
      {"pulse_just_long_enough_is_a_bit",
       then(frame, {{LineEvent::change, 0, true, frame_end + 1 * ms},
                    {LineEvent::change, 0, false, frame_end + 1 * ms + 5 * us}}),
       25 * ms,
       {"bit count 27"}},
      {"pulse_just_too_short_is_noise",
       then(frame, {{LineEvent::change, 0, true, frame_end + 1 * ms},
                    {LineEvent::change, 0, false, frame_end + 1 * ms + 5 * us - 1}}),
       25 * ms,
       {card}},
      {"short_first_pulse_is_noise", with_pulse_width(0, 4 * us), 25 * ms, {"bit count 25"}},
      {"both_lines_active", both, 25 * ms, {"both lines active 26"}},
      {"both_active_without_a_frame",
       {{LineEvent::change, 0, true, 0},
        {LineEvent::change, 1, true, 10 * us},
        {LineEvent::change, 0, false, 50 * us},
        {LineEvent::change, 1, false, 60 * us}},
       25 * ms,
       {"both lines active 1"}},
      {"parity", parity, 25 * ms, {"parity 26"}},
      {"card_of_34_bits",
       frame_events(bits_of(34, 0x2AAAAAAAAULL), 0, standard),
       25 * ms,
       {"bit count 34"}},
      {"card_of_37_bits",
       frame_events(bits_of(37, 0x1555555555ULL), 0, standard),
       25 * ms,
       {"bit count 37"}},
      {"keypad_bursts",
       then(frame_events(bits_of(4, 0x5), 0, standard),
            frame_events(bits_of(8, 0xA5), 100 * ms, standard)),
       25 * ms,
       {"bit count 4", "bit count 8"}},
      {"sixty_four_bits_are_kept_whole",
       frame_events(bits_of(64, 0), 0, standard),
       25 * ms,
       {"bit count 64"}},
      {"sixty_five_bits_are_too_long",
       then(frame_events(bits_of(64, 0), 0, standard),
            frame_events(bits_of(1, 0), 128 * ms, standard)),
       25 * ms,
       {"longer than 64 bits 65"}},
      {"overlong_is_counted",
       then(frame_events(bits_of(64, 0), 0, standard),
            frame_events(bits_of(36, 0), 128 * ms, standard)),
       25 * ms,
       {"longer than 64 bits 100"}},
      {"events_lost", lost, 25 * ms, {"events lost 26"}},
      {"lost_between_frames_spoils_only_its_gap",
       then({{LineEvent::lost, 0, false, 0}}, frame_events(w26_bits_of(3, 4), 30 * ms, standard)),
       25 * ms,
       {"events lost 0", "3,4"}},
      {"line_active_at_the_start_is_no_bit",
       then({{LineEvent::change, 0, false, 30 * us}},
            frame_events(w26_bits_of(5, 6), 1 * ms, standard)),
       25 * ms,
       {"5,6"},
       LineLevel::active},
      {"unknown_levels_wait_for_both_inactive",
       then({{LineEvent::change, 0, true, 0},
             {LineEvent::change, 1, false, 0},
             {LineEvent::change, 0, false, 40 * us}},
            frame_events(w26_bits_of(5, 6), 1 * ms, standard)),
       25 * ms,
       {"5,6"},
       LineLevel::unknown,
       LineLevel::unknown},
      {"the_end_ends_the_frame_in_progress",
       frame_events(w26_bits_of(9, 99), 0, {50 * us, 2 * ms, 0}),
       25 * ms,
       {"9,99"}},
      {"a_stuck_line_is_one_bit",
       {{LineEvent::change, 1, true, 0}, {LineEvent::pause, 0, false, 1000 * ms}},
       25 * ms,
       {"bit count 1"}},
  };
}

class Decoder : public ::testing::TestWithParam<Case> {};

TEST_P(Decoder, DeliversOnlyWholeValidFrames) {
  const Case& c = GetParam();
  EXPECT_EQ(decode(c.events, c.gap, c.d0, c.d1), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, Decoder, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A source that ends before a frame's gap has passed has not shown it
// whole: the first 26 bits of a longer frame look like a card. Whatever
// its bits, it is dropped as cut.
TEST(Decoder, AFrameTheSourcesEndCutsIsDropped) {
  const std::vector<LineEvent> card = frame_events(w26_bits_of(123, 12345), 0, standard);
  std::vector<LineEvent> longer = frame_events(bits_of(34, 0x2AAAAAAAA), 0, standard);
  EXPECT_EQ(decode(card, 25 * ms, LineLevel::inactive, LineLevel::inactive, true),
            (std::vector<std::string>{"cut by the end of the capture 26"}));
  longer.resize(std::size_t{2} * w26_bits);  // its first 26 bits
  EXPECT_EQ(decode(longer, 25 * ms, LineLevel::inactive, LineLevel::inactive, true),
            (std::vector<std::string>{"cut by the end of the capture 26"}));
  // Time that runs on for the gap first: the frame was over, and counts.
  EXPECT_EQ(decode(card, 25 * ms), (std::vector<std::string>{"123,12345"}));
}

TEST(Decoder, TheGapCountsFromTheLastBitsStart) {
  WiegandDecoder d = {};
  decoder_reset(d, 25 * ms, LineLevel::inactive, LineLevel::inactive, 0);
  EXPECT_EQ(decoder_deadline(d), no_deadline);  // idle: wait for ever
  FrameEnd end = {};
  ASSERT_FALSE(decoder_advance(d, 1 * ms, &end));
  decoder_change(d, 1, true);
  // Still undecided: wake when it has lasted long enough to be a bit.
  EXPECT_EQ(decoder_deadline(d), no_deadline);
  ASSERT_FALSE(decoder_advance(d, 1 * ms + 50 * us, &end));
  decoder_change(d, 1, false);
  EXPECT_EQ(decoder_deadline(d), 26 * ms);
  EXPECT_FALSE(decoder_advance(d, 26 * ms - 1, &end));
  ASSERT_TRUE(decoder_advance(d, 26 * ms, &end));
  EXPECT_EQ(end.fault, FrameFault::bit_count);
  EXPECT_EQ(end.bits, 1U);
  EXPECT_EQ(end.start, 1 * ms);
  EXPECT_EQ(decoder_deadline(d), no_deadline);
}

TEST(Decoder, APulseStartedNearTheGapsEndHoldsTheFrameOpen) {
  WiegandDecoder d = {};
  decoder_reset(d, 25 * ms, LineLevel::inactive, LineLevel::inactive, 0);
  FrameEnd end = {};
  decoder_change(d, 0, true);
  ASSERT_FALSE(decoder_advance(d, 50 * us, &end));
  decoder_change(d, 0, false);
  // A pulse begins 2 us before the gap ends: the frame waits for it.
  ASSERT_FALSE(decoder_advance(d, 25 * ms - 2 * us, &end));
  decoder_change(d, 1, true);
  EXPECT_EQ(decoder_deadline(d), 25 * ms + 3 * us);
  EXPECT_FALSE(decoder_advance(d, 25 * ms, &end));
  EXPECT_FALSE(decoder_advance(d, 25 * ms + 3 * us, &end));  // now a bit
  EXPECT_EQ(decoder_deadline(d), 50 * ms - 2 * us);
  ASSERT_TRUE(decoder_advance(d, 50 * ms, &end));
  EXPECT_EQ(end.bits, 2U);
}

TEST(Wiegand, PackAndUnpackAgreeOnEveryParityCase) {
  for (std::uint32_t fc : {0U, 1U, 123U, 255U}) {
    for (std::uint32_t cn : {0U, 1U, 256U, 4095U, 4096U, 12345U, 65535U}) {
      unsigned char frame[3];
      const std::uint32_t bits = w26_pack(fc, cn);
      ASSERT_TRUE(w26_unpack(bits, frame));
      EXPECT_EQ(frame[0], fc);
      EXPECT_EQ(frame[1] * 256U + frame[2], cn);
      EXPECT_FALSE(w26_unpack(bits ^ 1U << 25, frame));  // even parity bit
      EXPECT_FALSE(w26_unpack(bits ^ 1U, frame));        // odd parity bit
      EXPECT_FALSE(w26_unpack(bits ^ 1U << 12, frame));  // a data bit
    }
  }
}

}  // namespace
