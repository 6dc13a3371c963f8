/*
 * Writes the closing line for a sound setup, worded by the kind of device in Setup, with the
 * consumer added when one is set. The chip and line details must have been filled in by the device
 * check before.
 */
#include <cstdlib>
#include <cstring>

#include "check/setup.h"

void report_sound(const Setup& setup) {
  const char* consumer = std::getenv("CARDMON_CONSUMER");
  char consumer_text[300] = "";
  if (consumer != nullptr && *consumer != '\0') {
    format_text(consumer_text, sizeof consumer_text, "; consumer %s", consumer);
  }
  switch (setup.kind) {
    case DeviceKind::gpio_chip:
      report_note("sound: %s \"%s\": D0 line %u \"%s\", D1 line %u \"%s\", both free, active %s%s",
                  setup.chip.name, setup.chip.label, setup.line[0].offset, setup.line[0].name,
                  setup.line[1].offset, setup.line[1].name,
                  setup.settings.lines.active_high ? "high" : "low", consumer_text);
      return;
    case DeviceKind::terminal:
      report_note("sound: %s, a terminal: text frame lines%s", setup.settings.device,
                  consumer_text);
      return;
    case DeviceKind::fifo:
      report_note("sound: %s, a FIFO: text frame lines or a capture%s", setup.settings.device,
                  consumer_text);
      return;
    // With no device there is nothing to describe, so no line is written.
    case DeviceKind::none:
      return;
  }
}
