// Systems without a GPIO character device: no source is ever a chip, so
// nothing here is ever asked for a line or a frame. What only the Linux
// files call (the request, gpio_attach) has no stand-in.
#include "driver/gpio_request.h"
#include "driver/gpio_source.h"

bool gpio_is_chip(sys::File /*file*/) { return false; }

bool gpio_source_open(GpioSource& /*source*/, sys::File /*chip*/, const Settings& /*settings*/,
                      Reason& /*opened*/, Reason& why) {
  set_reason(why, "no GPIO chips on this system");
  return false;
}

void gpio_source_next(GpioSource& /*source*/, SourceEvent& event, Reason& why) {
  event.kind = SourceEventKind::ended;
  set_reason(why, "no GPIO chips on this system");
}
