// Systems without a GPIO character device: no source is ever a chip.
#include "driver/gpio_source.h"

bool gpio_is_chip(sys::File /*file*/) { return false; }

bool gpio_source_open(GpioSource& /*source*/, sys::File /*chip*/, const Settings& /*settings*/,
                      const Trace& /*trace*/, Reason& why) {
  set_reason(why, "no GPIO chips on this system");
  return false;
}

bool gpio_source_next(GpioSource& /*source*/, unsigned char* /*frame*/, Reason& why) {
  set_reason(why, "no GPIO chips on this system");
  return false;
}

void gpio_attach(GpioSource& /*source*/, sys::File /*events*/, const std::uint32_t* /*offset*/,
                 const bool* /*active*/, std::uint32_t /*gap_ms*/) {}

bool gpio_next_frame(GpioSource& /*source*/, FrameEnd* /*end*/) { return false; }
