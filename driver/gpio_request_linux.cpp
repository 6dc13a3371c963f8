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

// The line a selector names, by offset or by the name the chip gives it.
// False when there is none (error 0) or the chip would not say (error set).
bool find_line(int chip, std::uint32_t lines, const LineSelector& want, std::uint32_t* offset,
               char name[GPIO_MAX_NAME_SIZE], std::uint32_t* error) {
  *error = 0;
  for (std::uint32_t i = 0; i < lines; ++i) {
    if (want.numbered && want.number != i) {
      continue;
    }
    gpio_v2_line_info info = {};
    info.offset = i;
    if (ioctl(chip, GPIO_V2_GET_LINEINFO_IOCTL, &info) != 0) {
      *error = last_error();
      return false;
    }
    const auto length = static_cast<std::uint32_t>(strnlen(info.name, sizeof info.name));
    if (selects(want, i, info.name, length)) {
      *offset = i;
      std::memcpy(name, info.name, sizeof info.name);
      name[GPIO_MAX_NAME_SIZE - 1] = '\0';
      return true;
    }
  }
  return false;
}

// Who holds a line, for a refused request.
void line_user(int chip, std::uint32_t offset, char consumer[GPIO_MAX_NAME_SIZE]) {
  gpio_v2_line_info info = {};
  info.offset = offset;
  consumer[0] = '\0';
  if (ioctl(chip, GPIO_V2_GET_LINEINFO_IOCTL, &info) == 0 &&
      (info.flags & GPIO_V2_LINE_FLAG_USED) != 0) {
    std::memcpy(consumer, info.consumer, sizeof info.consumer);
    consumer[GPIO_MAX_NAME_SIZE - 1] = '\0';
  }
}

// The chip's name, label and line count.
bool probe_chip(int chip, gpiochip_info* info, Reason& why) {
  *info = {};
  if (ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, info) != 0) {
    const std::uint32_t code = last_error();
    set_reason(why, "GPIO chip: no chip information (error %u: %s)", code, sys::error_text(code));
    return false;
  }
  info->name[sizeof info->name - 1] = '\0';
  info->label[sizeof info->label - 1] = '\0';
  return true;
}

struct ChosenLines {
  std::uint32_t offset[2];
  char name[2][GPIO_MAX_NAME_SIZE];
};

// D0 and D1 as the settings name them: two different lines of the chip.
bool find_lines(int chip, const gpiochip_info& info, const LineSettings& settings,
                ChosenLines* lines, Reason& why) {
  for (int k = 0; k < 2; ++k) {
    const LineSelector& want = settings.line[k];
    std::uint32_t code = 0;
    if (!find_line(chip, info.lines, want, &lines->offset[k], lines->name[k], &code)) {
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
  if (lines->offset[0] == lines->offset[1]) {
    set_reason(why, "GPIO chip %s: D0 and D1 are the same line %u", info.name, lines->offset[0]);
    return false;
  }
  return true;
}

// One request for both lines as inputs with both edges: the request's
// descriptor, or -1 (why says who holds the lines, or the system's error).
sys::File request_lines(int chip, const gpiochip_info& info, const ChosenLines& lines,
                        const LineSettings& settings, const char* holder, Reason& why) {
  gpio_v2_line_request request = {};
  request.offsets[0] = lines.offset[0];
  request.offsets[1] = lines.offset[1];
  static_assert(holder_max < sizeof request.consumer);
  std::memcpy(request.consumer, holder, strnlen(holder, holder_max));
  // Edges stamped with the monotonic clock (the default), and in the
  // line's logical sense: an active-low line reads 1 while it is active.
  request.config.flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING |
                         GPIO_V2_LINE_FLAG_EDGE_FALLING |
                         (settings.active_high ? 0 : GPIO_V2_LINE_FLAG_ACTIVE_LOW);
  request.num_lines = 2;
  request.event_buffer_size = gpio_kernel_events;
  if (ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &request) != 0) {
    const std::uint32_t code = last_error();
    if (code == EBUSY) {
      char users[2][GPIO_MAX_NAME_SIZE];
      line_user(chip, lines.offset[0], users[0]);
      line_user(chip, lines.offset[1], users[1]);
      set_reason(why, "GPIO chip %s: lines busy (line %u used by \"%s\", line %u by \"%s\")",
                 info.name, lines.offset[0], users[0], lines.offset[1], users[1]);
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
bool read_levels(sys::File events, const gpiochip_info& info, bool active[2], Reason& why) {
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

bool gpio_request_lines(sys::File chip, const LineSettings& settings, const char* holder,
                        GpioRequest* request, Reason& opened, Reason& why) {
  gpiochip_info info = {};
  ChosenLines lines = {};
  if (!probe_chip(descriptor(chip), &info, why) ||
      !find_lines(descriptor(chip), info, settings, &lines, why)) {
    return false;
  }
  const sys::File events = request_lines(descriptor(chip), info, lines, settings, holder, why);
  if (events < 0) {
    return false;
  }
  if (!read_levels(events, info, request->active, why)) {
    close(descriptor(events));
    return false;
  }
  request->events = events;
  request->offset[0] = lines.offset[0];
  request->offset[1] = lines.offset[1];
  set_reason(opened,
             "GPIO chip %s \"%s\": D0 line %u \"%s\" (%s), D1 line %u \"%s\" (%s), active %s, "
             "frame gap %u ms",
             info.name, info.label, lines.offset[0], lines.name[0],
             request->active[0] ? "active" : "inactive", lines.offset[1], lines.name[1],
             request->active[1] ? "active" : "inactive", settings.active_high ? "high" : "low",
             settings.gap_ms);
  return true;
}
