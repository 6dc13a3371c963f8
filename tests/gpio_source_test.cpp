// The GPIO chip's read path on kernel-format line events from a pipe: the
// batches, the sequence numbers, the gap measured from the events' own
// time stamps, and how the source ends. The real chip is shown by the
// gpio-sim test in a virtual machine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/gpio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/gpio_source.h"
#include "driver/trace.h"
#include "tests/wiegand_events.h"

namespace {

constexpr std::uint64_t us = 1000;
constexpr std::uint64_t ms = 1000 * us;
constexpr std::uint32_t d0_offset = 17;
constexpr std::uint32_t d1_offset = 27;
const Timing reader = {50 * us, 2 * ms, 40 * ms};

std::vector<gpio_v2_line_event> kernel_events(const std::vector<LineEvent>& events,
                                              std::uint32_t first_seqno = 1) {
  std::vector<gpio_v2_line_event> out;
  std::uint32_t seqno = first_seqno;
  for (const LineEvent& e : events) {
    gpio_v2_line_event k = {};
    k.timestamp_ns = e.time;
    // Requested active-low, the kernel reports edges in the logical sense.
    k.id = e.active ? GPIO_V2_LINE_EVENT_RISING_EDGE : GPIO_V2_LINE_EVENT_FALLING_EDGE;
    k.offset = e.line == 0 ? d0_offset : d1_offset;
    k.seqno = seqno++;
    out.push_back(k);
  }
  return out;
}

// The request a chip would give: both lines inactive; requested at that
// time, when known.
GpioRequest request_on(int fd, std::uint64_t requested = 0) {
  return {fd, {d0_offset, d1_offset}, {false, false}, requested};
}

class GpioSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    gpio_attach(source, request_on(fds[0]), 25);
  }
  void TearDown() override {
    close(fds[0]);
    if (fds[1] >= 0) {
      close(fds[1]);
    }
  }
  void send(const std::vector<gpio_v2_line_event>& events) {
    const auto size = static_cast<ssize_t>(events.size() * sizeof events[0]);
    ASSERT_EQ(write(fds[1], events.data(), static_cast<std::size_t>(size)), size);
  }
  void hang_up() {
    close(fds[1]);
    fds[1] = -1;
  }
  // The source's next answer: "fc,cn", "<fault> <bits>", "lost <events>"
  // or "end: <why>".
  std::string next() {
    SourceEvent event = {};
    Reason why = {};
    gpio_source_next(source, event, why);
    switch (event.kind) {
      case SourceEventKind::frame:
        return std::to_string(event.frame.frame[0]) + "," +
               std::to_string(event.frame.frame[1] * 256 + event.frame.frame[2]);
      case SourceEventKind::frame_dropped:
        return std::string(frame_fault_text(event.frame.fault)) + " " +
               std::to_string(event.frame.bits);
      case SourceEventKind::events_lost:
        EXPECT_EQ(event.kept, gpio_kernel_events);
        return "lost " + std::to_string(event.lost) + (event.overflow ? " (read late)" : "");
      case SourceEventKind::ended:
        return std::string("end: ") + why.text;
      default:
        return "?";
    }
  }
  // Every answer up to the end, which is left out.
  std::vector<std::string> answers() {
    std::vector<std::string> out;
    for (std::string a = next(); a.rfind("end: ", 0) != 0; a = next()) {
      out.push_back(a);
    }
    return out;
  }
  int fds[2] = {-1, -1};
  GpioSource source = {};
};

TEST_F(GpioSourceTest, DecodesBatchesUntilTheRequestEnds) {
  // More events than one read takes: several batches (within what a
  // pipe holds).
  std::vector<Bits> frames;
  std::vector<std::string> want;
  for (int i = 0; i < 6; ++i) {
    frames.insert(frames.end(), {w26_bits_of(1, 42), bits_of(34, 7), w26_bits_of(123, 12345),
                                 w26_bits_of(255, 65535)});
    want.insert(want.end(), {"1,42", "bit count 34", "123,12345", "255,65535"});
  }
  const std::vector<LineEvent> events = frames_events(frames, 1 * ms, reader);
  ASSERT_GT(events.size(), 2 * gpio_batch);
  send(kernel_events(events));
  hang_up();
  EXPECT_EQ(answers(), want);
  EXPECT_EQ(next(), "end: GPIO line request ended");
}

TEST_F(GpioSourceTest, DropsEveryFrameAHoleInTheSequenceMayTouch) {
  std::vector<gpio_v2_line_event> events = kernel_events(
      frames_events({w26_bits_of(1, 1), w26_bits_of(2, 2), w26_bits_of(3, 3)}, 1 * ms, reader));
  // Ten events of the second frame lost in the kernel: the numbers jump,
  // and the time too, past four of its intervals: the part before the
  // hole ends there and the part after is another frame, both dropped.
  events.erase(events.begin() + 60, events.begin() + 70);
  // And the first event of the third frame lost: the second frame ended
  // before the hole was seen, and the third frame starts in it. Each loss
  // is said when it is seen, before the frame the same event ended.
  events.erase(events.begin() + 94);
  send(events);
  hang_up();
  EXPECT_EQ(answers(), (std::vector<std::string>{"1,1", "lost 10", "events lost 4", "lost 1",
                                                 "events lost 17", "events lost 25"}));
}

// Only a buffer that may have been full was read too late: with fewer
// events than the kernel keeps read since it was last drained, the hole
// is edges the kernel counted and never reported.
TEST_F(GpioSourceTest, AHoleIsReadTooLateOnlyWhenTheBufferMayHaveBeenFull) {
  std::vector<Bits> many(12, w26_bits_of(5, 5));
  std::vector<gpio_v2_line_event> events = kernel_events(frames_events(many, 1 * ms, reader));
  ASSERT_GT(events.size(), gpio_kernel_events + 52);
  events.erase(events.begin() + gpio_kernel_events + 30);  // in the eleventh frame
  // And a second stretch, after the first has been drained: a hole at its
  // first event.
  std::vector<gpio_v2_line_event> later =
      kernel_events(frame_events(w26_bits_of(6, 6), 5000 * ms, reader), events.back().seqno + 3);
  send(events);
  std::vector<std::string> want(10, "5,5");
  want.insert(want.end(), {"lost 1 (read late)", "events lost 25", "5,5"});
  for (const std::string& w : want) {
    EXPECT_EQ(next(), w);
  }
  send(later);
  hang_up();
  EXPECT_EQ(answers(), (std::vector<std::string>{"lost 2", "events lost 26"}));
}

// A frame that starts within the gap after the lines were requested may
// have begun before: what came is its tail, even when it looks whole. The
// first frame a gap later, and every frame after the first, is taken.
TEST_F(GpioSourceTest, AFrameInProgressWhenReadingStartsIsDroppedAsSuch) {
  const std::uint64_t requested = 1000 * ms;
  const Bits tail = bits_of(13, 0x1ABC);
  struct Case {
    std::uint64_t first_at;
    Bits first;
    const char* said;
  };
  for (const Case& c :
       {Case{requested + 1 * ms, tail, "in progress when reading started 13"},
        Case{requested + 10 * ms, w26_bits_of(7, 7), "in progress when reading started 26"},
        Case{requested + 30 * ms, w26_bits_of(7, 7), "7,7"}}) {
    TearDown();
    SetUp();
    gpio_attach(source, request_on(fds[0], requested), 25);
    std::vector<gpio_v2_line_event> events =
        kernel_events(frame_events(c.first, c.first_at, reader));
    const std::vector<gpio_v2_line_event> next_frame = kernel_events(
        frame_events(w26_bits_of(8, 8), c.first_at + 200 * ms, reader), events.back().seqno + 1);
    events.insert(events.end(), next_frame.begin(), next_frame.end());
    send(events);
    hang_up();
    EXPECT_EQ(answers(), (std::vector<std::string>{c.said, "8,8"})) << c.said;
  }
}

TEST_F(GpioSourceTest, AHoleAfterAnEndedFrameSpoilsOnlyTheNextOne) {
  // The first frame has ended (its gap passed) before a late read finds
  // the hole: nothing is in progress to spoil, and no empty frame is made.
  send(kernel_events(frame_events(w26_bits_of(1, 1), 1 * ms, reader)));
  ASSERT_EQ(next(), "1,1");
  std::vector<gpio_v2_line_event> later =
      kernel_events(frame_events(w26_bits_of(2, 2), 2000 * ms, reader), 2 * w26_bits + 1);
  later.erase(later.begin(), later.begin() + 2);  // its first bit lost
  send(later);
  hang_up();
  EXPECT_EQ(answers(), (std::vector<std::string>{"lost 2", "events lost 25"}));
}

TEST_F(GpioSourceTest, AFrameEndsByTheEventsTimeStamps) {
  // Stamped now: the frame can end only when the sleep, counted from the
  // last bit's stamp, runs out: four of its intervals, before the gap.
  const std::uint64_t start = sys::monotonic_ns();
  send(kernel_events(frame_events(w26_bits_of(9, 99), start, {50 * us, 200 * us, 0})));
  ASSERT_EQ(next(), "9,99");
  EXPECT_GE(sys::monotonic_ns(), start + 5000 * us + 800 * us);  // four intervals
  hang_up();
  EXPECT_EQ(next(), "end: GPIO line request ended");
}

TEST_F(GpioSourceTest, AReadErrorEndsTheSource) {
  // A directory is readable to poll, and every read of it fails.
  const int directory = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  gpio_attach(source, request_on(directory), 25);
  EXPECT_EQ(next(), "end: GPIO read error 21 (Is a directory)");
  close(directory);
}

}  // namespace
