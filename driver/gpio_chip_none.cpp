// Systems without a GPIO character device: no source is ever a chip.
#include "driver/gpio_chip.h"

bool gpio_is_chip(sys::File /*file*/) { return false; }

bool gpio_open(GpioSource& /*source*/, sys::File /*chip*/, const LineSettings& /*settings*/,
               char* /*text*/, std::uint32_t /*size*/) {
  return false;
}

void gpio_attach(GpioSource& /*source*/, sys::File /*events*/, const std::uint32_t* /*offset*/,
                 const bool* /*active*/, std::uint32_t /*gap_ms*/) {}

bool gpio_next_frame(GpioSource& /*source*/, FrameEnd* /*end*/) { return false; }
