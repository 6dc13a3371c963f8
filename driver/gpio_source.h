// A reader wired to two inputs of a GPIO chip (the Linux GPIO character
// device): the lines are requested as inputs with both edges, and their
// kernel-stamped edges go through the Wiegand decoder. Where the system has
// no such device, no file is ever taken for a chip.
#pragma once

#include <cstdint>

#include "driver/settings.h"
#include "driver/system.h"
#include "driver/trace.h"
#include "driver/wiegand_decoder.h"

// Events the kernel keeps for us between reads (a 26-bit frame is 52), and
// how many one read takes.
constexpr std::uint32_t gpio_kernel_events = 512;
constexpr std::uint32_t gpio_batch = 64;
constexpr std::uint32_t gpio_event_size = 48;  // the kernel's line event

struct GpioSource {
  Trace* trace;
  sys::File events;  // the line request
  std::uint32_t offset[2];
  WiegandDecoder decoder;
  std::uint32_t next_seqno;
  std::uint32_t pos;
  std::uint32_t count;
  bool ended;
  std::uint32_t error;  // why it ended: the system's code, 0 for an end
  alignas(8) unsigned char batch[gpio_batch * gpio_event_size];
};

// True when file answers as a GPIO chip.
bool gpio_is_chip(sys::File file);

// Requests the two lines on the chip (which it then closes), traces what it
// requested and starts decoding. False when the line settings are refused
// or the chip refuses the lines (why says so).
bool gpio_source_open(GpioSource& source, sys::File chip, const Settings& settings, Trace& trace,
                      Reason& why);

// Blocks until the next frame delivered whole (true, in frame) or the end
// of the source (false, why says how); every other frame is dropped, and
// the trace says why.
bool gpio_source_next(GpioSource& source, unsigned char frame[3], Reason& why);

// The read path beneath: decoding from an open line request whose lines
// have the given offsets and active states now ...
void gpio_attach(GpioSource& source, sys::File events, const std::uint32_t offset[2],
                 const bool active[2], std::uint32_t gap_ms);

// ... and blocking until a frame ends (true, *end says how) or the source
// does (false, source.error says why).
bool gpio_next_frame(GpioSource& source, FrameEnd* end);
