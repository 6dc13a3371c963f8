// A GPIO chip (the Linux GPIO character device) and the request for a
// reader's two lines on it: the chip is probed, D0 and D1 are found by
// offset or name and requested together as inputs with both edges. The
// read path (gpio_source.h) takes the request from there.
#pragma once

#include <cstdint>

#include "driver/reason.h"
#include "driver/settings.h"
#include "driver/system.h"

// Events the kernel keeps for the request between reads (a 26-bit frame is
// 52).
constexpr std::uint32_t gpio_kernel_events = 512;

struct GpioRequest {
  sys::File events;         // the request's descriptor: the lines' edges
  std::uint32_t offset[2];  // D0, D1
  bool active[2];           // their levels when requested
};

// True when file answers as a GPIO chip. Where the system has no such
// device, no file is ever taken for a chip.
bool gpio_is_chip(sys::File file);

// Requests the lines the settings name on the chip (the chip stays open for
// the caller); opened then says what was requested. False when the chip or
// the lines refuse (why says so, with the system's error).
// holder: the name the chip shows for the lines' holder.
bool gpio_request_lines(sys::File chip, const LineSettings& settings, const char* holder,
                        GpioRequest* request, Reason& opened, Reason& why);
