// The GPIO chip's read path on kernel-format line events from a pipe: the
// batches, the sequence numbers, the gap measured from the events' own
// time stamps, and how the source ends. The real chip is shown by the
// gpio-sim test in a virtual machine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/gpio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/gpio_source.h"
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

std::uint64_t monotonic_now() {
  timespec t = {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000U + static_cast<std::uint64_t>(t.tv_nsec);
}

class GpioSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const std::uint32_t offsets[2] = {d0_offset, d1_offset};
    const bool active[2] = {false, false};
    source.trace = &trace;  // off: the read path's results are what is checked
    gpio_attach(source, fds[0], offsets, active, 25);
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
  // Frames until the source ends: "fc,cn" or "<fault> <bits>".
  std::vector<std::string> frames() {
    std::vector<std::string> out;
    FrameEnd end = {};
    while (gpio_next_frame(source, &end)) {
      out.push_back(end.fault == FrameFault::none
                        ? std::to_string(end.frame[0]) + "," +
                              std::to_string(end.frame[1] * 256 + end.frame[2])
                        : std::string(frame_fault_text(end.fault)) + " " +
                              std::to_string(end.bits));
    }
    return out;
  }
  int fds[2] = {-1, -1};
  Trace trace = {};
  GpioSource source = {};
};

TEST_F(GpioSourceTest, DecodesBatchesUntilTheRequestEnds) {
  // More events than one read takes: several batches.
  const std::vector<LineEvent> events = frames_events(
      {w26_bits_of(1, 42), bits_of(34, 7), w26_bits_of(123, 12345), w26_bits_of(255, 65535)},
      1 * ms, reader);
  ASSERT_GT(events.size(), 2 * gpio_batch);
  send(kernel_events(events));
  hang_up();
  EXPECT_EQ(frames(), (std::vector<std::string>{"1,42", "bit count 34", "123,12345", "255,65535"}));
  EXPECT_EQ(source.error, 0U);
}

TEST_F(GpioSourceTest, DropsEveryFrameAHoleInTheSequenceMayTouch) {
  std::vector<gpio_v2_line_event> events = kernel_events(
      frames_events({w26_bits_of(1, 1), w26_bits_of(2, 2), w26_bits_of(3, 3)}, 1 * ms, reader));
  // Ten events of the second frame lost in the kernel: the numbers jump.
  events.erase(events.begin() + 60, events.begin() + 70);
  // And the first event of the third frame lost: the second frame ended
  // before the hole was seen, and the third frame starts in it.
  events.erase(events.begin() + 94);
  // The trace says how many were lost, each time.
  char path[] = "/tmp/gpio_source_test.XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  close(file);
  trace_start(trace, path);
  send(events);
  hang_up();
  EXPECT_EQ(frames(), (std::vector<std::string>{"1,1", "events lost 21", "events lost 25"}));
  close(static_cast<int>(trace.file));
  std::string text;
  const int in = open(path, O_RDONLY | O_CLOEXEC);
  char chunk[512];
  for (ssize_t n = 0; (n = read(in, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  close(in);
  unlink(path);
  EXPECT_EQ(text,
            "events lost: 10 (the kernel keeps 512: read too late)\n"
            "events lost: 1 (the kernel keeps 512: read too late)\n");
}

TEST_F(GpioSourceTest, AHoleAfterAnEndedFrameSpoilsOnlyTheNextOne) {
  // The first frame has ended (its gap passed) before a late read finds
  // the hole: nothing is in progress to spoil, and no empty frame is made.
  send(kernel_events(frame_events(w26_bits_of(1, 1), 1 * ms, reader)));
  FrameEnd end = {};
  ASSERT_TRUE(gpio_next_frame(source, &end));
  ASSERT_EQ(end.fault, FrameFault::none);
  std::vector<gpio_v2_line_event> later =
      kernel_events(frame_events(w26_bits_of(2, 2), 2000 * ms, reader), 2 * w26_bits + 1);
  later.erase(later.begin(), later.begin() + 2);  // its first bit lost
  send(later);
  hang_up();
  EXPECT_EQ(frames(), (std::vector<std::string>{"events lost 25"}));
}

TEST_F(GpioSourceTest, TheGapEndsAFrameByTheEventsTimeStamps) {
  // Stamped now: the frame can end only when the poll's timeout, counted
  // from the last bit's stamp, runs out.
  send(kernel_events(frame_events(w26_bits_of(9, 99), monotonic_now(), {50 * us, 100 * us, 0})));
  FrameEnd end = {};
  ASSERT_TRUE(gpio_next_frame(source, &end));
  EXPECT_EQ(end.fault, FrameFault::none);
  EXPECT_EQ(end.frame[0], 9);
  EXPECT_GE(monotonic_now(), end.start + 2500 * us + 25 * ms);
  hang_up();
  EXPECT_FALSE(gpio_next_frame(source, &end));
}

TEST_F(GpioSourceTest, AReadErrorEndsTheSource) {
  // A directory is readable to poll, and every read of it fails.
  const int directory = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  const std::uint32_t offsets[2] = {d0_offset, d1_offset};
  const bool active[2] = {false, false};
  gpio_attach(source, directory, offsets, active, 25);
  FrameEnd end = {};
  EXPECT_FALSE(gpio_next_frame(source, &end));
  EXPECT_EQ(source.error, static_cast<std::uint32_t>(EISDIR));
  close(directory);
}

}  // namespace
