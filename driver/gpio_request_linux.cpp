// The GPIO character device, ABI v2 (Linux 5.10 and later), spoken
// directly: the chip's information, each line's, and one request for both.
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/gpio_request.h"

namespace {

int descriptor(sys::File file) { return static_cast<int>(file); }

std::uint32_t last_error() { return static_cast<std::uint32_t>(errno); }

// Copies a kernel name, which need not end in a terminator.
void copy_name(char to[gpio_name_size], const char* from) {
  static_assert(GPIO_MAX_NAME_SIZE == gpio_name_size);
  std::memcpy(to, from, gpio_name_size);
  to[gpio_name_size - 1] = '\0';
}

// The line a selector names, by offset or by the name the chip gives it.
// False when there is none (error 0) or the chip would not say (error set).
bool find_line(sys::File chip, std::uint32_t lines, const LineSelector& want, GpioLineInfo* found,
               std::uint32_t* error) {
  *error = 0;
  for (std::uint32_t i = 0; i < lines; ++i) {
    if (want.numbered && want.number != i) {
      continue;
    }
    if (!gpio_line_info(chip, i, found, error)) {
      return false;
    }
    if (selects(want, i, found->name, static_cast<std::uint32_t>(std::strlen(found->name)))) {
      return true;
    }
  }
  return false;
}

// One request for both lines as inputs with both edges: the request's
// descriptor, or -1 (why says who holds the lines, or the system's error).
sys::File request_lines(sys::File chip, const GpioChipInfo& info, const GpioLineInfo lines[2],
                        const LineSettings& settings, const char* holder, std::uint64_t* requested,
                        Reason& why) {
  gpio_v2_line_request request = {};
  request.offsets[0] = lines[0].offset;
  request.offsets[1] = lines[1].offset;
  static_assert(holder_max < sizeof request.consumer);
  std::memcpy(request.consumer, holder, strnlen(holder, holder_max));
  // Edges stamped with the monotonic clock (the default), and in the
  // line's logical sense: an active-low line reads 1 while it is active.
  request.config.flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING |
                         GPIO_V2_LINE_FLAG_EDGE_FALLING |
                         (settings.active_high ? 0 : GPIO_V2_LINE_FLAG_ACTIVE_LOW);
  request.num_lines = 2;
  request.event_buffer_size = gpio_kernel_events;
  *requested = sys::monotonic_ns();
  if (ioctl(descriptor(chip), GPIO_V2_GET_LINE_IOCTL, &request) != 0) {
    const std::uint32_t code = last_error();
    if (code == EBUSY) {
      // Who holds them now (the lookup was before the request).
      GpioLineInfo now[2] = {};
      std::uint32_t ignored = 0;
      for (int k = 0; k < 2; ++k) {
        if (!gpio_line_info(chip, lines[k].offset, &now[k], &ignored)) {
          now[k].offset = lines[k].offset;
        }
      }
      set_reason(why, "GPIO chip %s: lines busy (line %u used by \"%s\", line %u by \"%s\")",
                 info.name, now[0].offset, now[0].holder, now[1].offset, now[1].holder);
    } else {
      set_reason(why, "GPIO chip %s: line request refused (error %u: %s)", info.name, code,
                 sys::error_text(code));
    }
    return -1;
  }
  std::uint32_t code = 0;
  const sys::File events = sys::adopt_descriptor(request.fd, &code);  // closed when it fails
  if (events < 0) {
    set_reason(why, "GPIO chip %s: cannot keep the line request (error %u: %s)", info.name, code,
               sys::error_text(code));
  }
  return events;
}

// Which of the lines are active now, the decoder's start.
bool read_levels(sys::File events, const GpioChipInfo& info, bool active[2], Reason& why) {
  gpio_v2_line_values values = {0, 3};
  if (ioctl(descriptor(events), GPIO_V2_LINE_GET_VALUES_IOCTL, &values) != 0) {
    const std::uint32_t code = last_error();
    set_reason(why, "GPIO chip %s: cannot read the lines' levels (error %u: %s)", info.name, code,
               sys::error_text(code));
    return false;
  }
  active[0] = (values.bits & 1U) != 0;
  active[1] = (values.bits & 2U) != 0;
  return true;
}

}  // namespace

bool gpio_is_chip(sys::File file) {
  gpiochip_info info = {};
  return ioctl(descriptor(file), GPIO_GET_CHIPINFO_IOCTL, &info) == 0;
}

bool gpio_chip_info(sys::File chip, GpioChipInfo* info, Reason& why) {
  gpiochip_info kernel = {};
  if (ioctl(descriptor(chip), GPIO_GET_CHIPINFO_IOCTL, &kernel) != 0) {
    const std::uint32_t code = last_error();
    set_reason(why, "GPIO chip: no chip information (error %u: %s)", code, sys::error_text(code));
    return false;
  }
  copy_name(info->name, kernel.name);
  copy_name(info->label, kernel.label);
  info->lines = kernel.lines;
  return true;
}

bool gpio_line_info(sys::File chip, std::uint32_t offset, GpioLineInfo* info,
                    std::uint32_t* error) {
  gpio_v2_line_info kernel = {};
  kernel.offset = offset;
  if (ioctl(descriptor(chip), GPIO_V2_GET_LINEINFO_IOCTL, &kernel) != 0) {
    *error = last_error();
    return false;
  }
  info->offset = offset;
  copy_name(info->name, kernel.name);
  info->used = (kernel.flags & GPIO_V2_LINE_FLAG_USED) != 0;
  if (info->used) {
    copy_name(info->holder, kernel.consumer);
  } else {
    info->holder[0] = '\0';
  }
  return true;
}

bool gpio_find_lines(sys::File chip, const GpioChipInfo& info, const LineSettings& settings,
                     GpioLineInfo line[2], Reason& why) {
  for (int k = 0; k < 2; ++k) {
    const LineSelector& want = settings.line[k];
    std::uint32_t code = 0;
    if (!find_line(chip, info.lines, want, &line[k], &code)) {
      if (code != 0) {
        set_reason(why, "GPIO chip %s: cannot read its lines (error %u: %s)", info.name, code,
                   sys::error_text(code));
      } else {
        set_reason(why, "GPIO chip %s: no line %s%s%s (D%d) among its %u", info.name,
                   want.numbered ? "" : "named \"", want.name, want.numbered ? "" : "\"", k,
                   info.lines);
      }
      return false;
    }
  }
  if (line[0].offset == line[1].offset) {
    set_reason(why, "GPIO chip %s: D0 and D1 are the same line %u", info.name, line[0].offset);
    return false;
  }
  return true;
}

bool gpio_request_lines(sys::File chip, const LineSettings& settings, const char* holder,
                        GpioRequest* request, Reason& opened, Reason& why) {
  GpioChipInfo info = {};
  GpioLineInfo lines[2] = {};
  if (!gpio_chip_info(chip, &info, why) || !gpio_find_lines(chip, info, settings, lines, why)) {
    return false;
  }
  const sys::File events =
      request_lines(chip, info, lines, settings, holder, &request->requested, why);
  if (events < 0) {
    return false;
  }
  if (!read_levels(events, info, request->active, why)) {
    close(descriptor(events));
    return false;
  }
  request->events = events;
  request->offset[0] = lines[0].offset;
  request->offset[1] = lines[1].offset;
  set_reason(opened,
             "GPIO chip %s \"%s\": D0 line %u \"%s\" (%s), D1 line %u \"%s\" (%s), active %s, "
             "frame gap %u ms",
             info.name, info.label, lines[0].offset, lines[0].name,
             request->active[0] ? "active" : "inactive", lines[1].offset, lines[1].name,
             request->active[1] ? "active" : "inactive", settings.active_high ? "high" : "low",
             settings.gap_ms);
  return true;
}
