// A reader wired to two inputs of a GPIO chip: the line request's
// kernel-stamped edges (gpio_request.h) go through the Wiegand decoder.
#pragma once

#include <cstdint>

#include "driver/gpio_request.h"
#include "driver/reason.h"
#include "driver/settings.h"
#include "driver/source_event.h"
#include "driver/system.h"
#include "driver/wiegand_decoder.h"

// How many events one read takes: all the kernel keeps, so that a read
// that finds a hole also tells whether the buffer was full.
constexpr std::uint32_t gpio_batch = gpio_kernel_events;
constexpr std::uint32_t gpio_event_size = 48;  // the kernel's line event

struct GpioSource {
  sys::File events;  // the line request
  std::uint32_t offset[2];
  WiegandDecoder decoder;
  std::uint32_t next_seqno;
  std::uint32_t pos;
  std::uint32_t count;
  bool ended;
  std::uint32_t error;  // why it ended: the system's code, 0 for an end
  // News of the last event, said in order: events lost before it, a hint,
  // the frame it ended.
  std::uint32_t lost;
  std::uint64_t lost_time;
  bool lost_overflow;
  // Events read since a read last found the kernel's buffer drained: only
  // when they reach what it keeps can it have overflowed.
  std::uint32_t undrained;
  bool held;
  FrameEnd end;
  alignas(8) unsigned char batch[gpio_batch * gpio_event_size];
};

// Requests the two lines on the chip (which it then closes) and starts
// decoding; opened says what was requested. False when the line settings
// are refused or the chip refuses the lines (why says so).
bool gpio_source_open(GpioSource& source, sys::File chip, const Settings& settings, Reason& opened,
                      Reason& why);

// Blocks until a frame ends (delivered or dropped), the kernel is found to
// have lost events, the decoder has a hint, or the source ends (why then
// says how).
void gpio_source_next(GpioSource& source, SourceEvent& event, Reason& why);

// The read path beneath, from an open line request whose lines have the
// given offsets and levels now, requested at the time it gives.
void gpio_attach(GpioSource& source, const GpioRequest& request, std::uint32_t gap_ms,
                 const WiegandTiming& timing = wiegand_reader_timing);
