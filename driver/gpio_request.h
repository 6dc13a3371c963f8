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
  std::uint64_t requested;  // the monotonic time just before the request (0: not known)
};

// What a chip says of itself and of a line, without requesting anything:
// for a check of the setup before the reader is opened.
constexpr std::uint32_t gpio_name_size = 32;  // the kernel's names, with the terminator

struct GpioChipInfo {
  char name[gpio_name_size];   // gpiochipN
  char label[gpio_name_size];  // the chip's driver or the board's name for it
  std::uint32_t lines;
};

struct GpioLineInfo {
  std::uint32_t offset;
  char name[gpio_name_size];
  bool used;                    // requested by someone, or kept by the kernel
  char holder[gpio_name_size];  // who, when used (may be empty)
};

// True when file answers as a GPIO chip. Where the system has no such
// device, no file is ever taken for a chip.
bool gpio_is_chip(sys::File file);

// The chip's information; false with why as open would say it.
bool gpio_chip_info(sys::File chip, GpioChipInfo* info, Reason& why);
// One line's information; false when the chip will not say (error set).
bool gpio_line_info(sys::File chip, std::uint32_t offset, GpioLineInfo* info, std::uint32_t* error);
// D0 and D1 as the settings name them, found as gpio_request_lines finds
// them; false with why as open would say it.
bool gpio_find_lines(sys::File chip, const GpioChipInfo& info, const LineSettings& settings,
                     GpioLineInfo line[2], Reason& why);

// Requests the lines the settings name on the chip (the chip stays open for
// the caller); opened then says what was requested. False when the chip or
// the lines refuse (why says so, with the system's error).
// holder: the name the chip shows for the lines' holder.
bool gpio_request_lines(sys::File chip, const LineSettings& settings, const char* holder,
                        GpioRequest* request, Reason& opened, Reason& why);
