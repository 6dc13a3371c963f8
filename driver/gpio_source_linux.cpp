// The GPIO character device, ABI v2 (Linux 5.10 and later), spoken
// directly: two ioctls to request the lines, then batches of edge events
// read from the request.
#include <fcntl.h>
#include <linux/gpio.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/gpio_source.h"

static_assert(sizeof(gpio_v2_line_event) == gpio_event_size);

namespace {

std::uint64_t monotonic_now() {
  timespec t = {};
  static_cast<void>(clock_gettime(CLOCK_MONOTONIC, &t));  // cannot fail for this clock
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000U + static_cast<std::uint64_t>(t.tv_nsec);
}

int descriptor(sys::File file) { return static_cast<int>(file); }

// The line a selector names, by offset or by the name the chip gives it.
bool find_line(int chip, std::uint32_t lines, const LineSelector& want, std::uint32_t* offset,
               char name[GPIO_MAX_NAME_SIZE]) {
  for (std::uint32_t i = 0; i < lines; ++i) {
    if (want.numbered && want.number != i) {
      continue;
    }
    gpio_v2_line_info info = {};
    info.offset = i;
    if (ioctl(chip, GPIO_V2_GET_LINEINFO_IOCTL, &info) != 0) {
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

// Who holds a line, for the trace of a refused request.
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
    set_reason(why, "GPIO chip: no chip information (error %d)", errno);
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
    if (!find_line(chip, info.lines, want, &lines->offset[k], lines->name[k])) {
      set_reason(why, "GPIO chip %s: no line %s%s%s (D%d) among its %u", info.name,
                 want.numbered ? "" : "named \"", want.name, want.numbered ? "" : "\"", k,
                 info.lines);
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
                        const LineSettings& settings, Reason& why) {
  gpio_v2_line_request request = {};
  request.offsets[0] = lines.offset[0];
  request.offsets[1] = lines.offset[1];
  std::memcpy(request.consumer, "wexoreader", sizeof "wexoreader");
  // Edges stamped with the monotonic clock (the default), and in the
  // line's logical sense: an active-low line reads 1 while it is active.
  request.config.flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING |
                         GPIO_V2_LINE_FLAG_EDGE_FALLING |
                         (settings.active_high ? 0 : GPIO_V2_LINE_FLAG_ACTIVE_LOW);
  request.num_lines = 2;
  request.event_buffer_size = gpio_kernel_events;
  if (ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &request) != 0) {
    const int code = errno;
    if (code == EBUSY) {
      char users[2][GPIO_MAX_NAME_SIZE];
      line_user(chip, lines.offset[0], users[0]);
      line_user(chip, lines.offset[1], users[1]);
      set_reason(why, "GPIO chip %s: lines busy (line %u used by \"%s\", line %u by \"%s\")",
                 info.name, lines.offset[0], users[0], lines.offset[1], users[1]);
    } else {
      set_reason(why, "GPIO chip %s: line request refused (error %d: %s)", info.name, code,
                 std::strerror(code));
    }
    return -1;
  }
  const sys::File events = sys::adopt_descriptor(request.fd);
  if (events < 0) {
    set_reason(why, "GPIO chip %s: cannot read the lines' levels (error %d)", info.name, errno);
  }
  return events;
}

// Which of the lines are active now, the decoder's start.
bool read_levels(sys::File events, const gpiochip_info& info, bool active[2], Reason& why) {
  gpio_v2_line_values values = {0, 3};
  if (ioctl(descriptor(events), GPIO_V2_LINE_GET_VALUES_IOCTL, &values) != 0) {
    set_reason(why, "GPIO chip %s: cannot read the lines' levels (error %d)", info.name, errno);
    return false;
  }
  active[0] = (values.bits & 1U) != 0;
  active[1] = (values.bits & 2U) != 0;
  return true;
}

// Requests the lines and starts decoding; the chip stays open for the caller.
bool open_lines(GpioSource& source, int chip, const LineSettings& settings, Reason& why) {
  gpiochip_info info = {};
  ChosenLines lines = {};
  if (!probe_chip(chip, &info, why) || !find_lines(chip, info, settings, &lines, why)) {
    return false;
  }
  const sys::File events = request_lines(chip, info, lines, settings, why);
  if (events < 0) {
    return false;
  }
  bool active[2] = {};
  if (!read_levels(events, info, active, why)) {
    close(descriptor(events));
    return false;
  }
  gpio_attach(source, events, lines.offset, active, settings.gap_ms);
  trace_line(*source.trace,
             "source: GPIO chip %s \"%s\": D0 line %u \"%s\" (%s), D1 line %u \"%s\" (%s), "
             "active %s, frame gap %u ms\n",
             info.name, info.label, lines.offset[0], lines.name[0],
             active[0] ? "active" : "inactive", lines.offset[1], lines.name[1],
             active[1] ? "active" : "inactive", settings.active_high ? "high" : "low",
             settings.gap_ms);
  trace_hint(*source.trace, source.decoder);
  return true;
}

// The events of the last read, up to the first that ends a frame.
bool take_events(GpioSource& s, FrameEnd* end) {
  while (s.pos < s.count) {
    gpio_v2_line_event event;
    std::memcpy(&event, s.batch + (static_cast<std::size_t>(s.pos) * gpio_event_size),
                sizeof event);
    ++s.pos;
    // The kernel drops the oldest events when its buffer is full; the
    // sequence numbers show the hole, and every frame it may touch is
    // dropped: the one in progress (the hole may hold its tail) and the
    // one this event is part of. With none in progress there is nothing
    // to spoil before it.
    const bool lost = event.seqno != s.next_seqno;
    if (lost) {
      trace_events_lost(*s.trace, event.timestamp_ns, event.seqno - s.next_seqno,
                        gpio_kernel_events);
      if (s.decoder.in_frame) {
        decoder_lost(s.decoder);
      }
    }
    s.next_seqno = event.seqno + 1;
    const bool ended = decoder_advance(s.decoder, event.timestamp_ns, end);
    if (lost) {
      decoder_lost(s.decoder);
    }
    const unsigned line = event.offset == s.offset[0] ? 0 : 1;
    decoder_change(s.decoder, line, event.id == GPIO_V2_LINE_EVENT_RISING_EDGE);
    trace_hint(*s.trace, s.decoder);
    if (ended) {
      return true;
    }
  }
  return false;
}

void sleep_until(std::uint64_t deadline) {
  timespec t = {};
  t.tv_sec = static_cast<time_t>(deadline / 1000000000U);
  t.tv_nsec = static_cast<long>(deadline % 1000000000U);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

}  // namespace

bool gpio_is_chip(sys::File file) {
  gpiochip_info info = {};
  return ioctl(descriptor(file), GPIO_GET_CHIPINFO_IOCTL, &info) == 0;
}

bool gpio_source_open(GpioSource& source, sys::File chip, const Settings& settings, Trace& trace,
                      Reason& why) {
  source.trace = &trace;
  bool opened = false;
  if (settings.lines_refused != nullptr) {
    set_reason(why, "%s", settings.lines_refused);
  } else {
    opened = open_lines(source, descriptor(chip), settings.lines, why);
  }
  close(descriptor(chip));  // the request holds the lines
  return opened;
}

void gpio_attach(GpioSource& s, sys::File events, const std::uint32_t offset[2],
                 const bool active[2], std::uint32_t gap_ms) {
  // Reads never wait: poll and the clock do the waiting.
  fcntl(descriptor(events), F_SETFL, fcntl(descriptor(events), F_GETFL) | O_NONBLOCK);
  s.events = events;
  s.offset[0] = offset[0];
  s.offset[1] = offset[1];
  s.next_seqno = 1;
  s.pos = 0;
  s.count = 0;
  s.ended = false;
  s.error = 0;
  const auto level = [](bool a) { return a ? LineLevel::active : LineLevel::inactive; };
  // Time starts with the first event's stamp.
  decoder_reset(s.decoder, std::uint64_t{gap_ms} * 1000000U, level(active[0]), level(active[1]), 0);
}

bool gpio_next_frame(GpioSource& s, FrameEnd* end) {
  while (!s.ended) {
    if (take_events(s, end)) {
      return true;
    }
    const std::uint64_t deadline = decoder_deadline(s.decoder);
    if (deadline == w26_no_deadline) {
      // No frame in progress: sleep until an edge comes.
      pollfd p = {descriptor(s.events), POLLIN, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) {
        s.ended = true;
        s.error = static_cast<std::uint32_t>(errno);
        return false;
      }
    } else {
      // A frame in progress: its edges gather in the kernel's buffer until
      // the gap after the last bit's own time stamp may have passed; then
      // one read takes them all.
      sleep_until(deadline);
    }
    const ssize_t n = read(descriptor(s.events), s.batch, sizeof s.batch);
    if (n < 0 && errno == EAGAIN) {
      if (deadline != w26_no_deadline && decoder_advance(s.decoder, deadline, end)) {
        return true;  // nothing came within the gap
      }
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      s.ended = true;
      s.error = n < 0 ? static_cast<std::uint32_t>(errno) : 0;
      // A frame whose gap had already passed is whole: it still counts.
      const std::uint64_t last = decoder_deadline(s.decoder);
      return last <= monotonic_now() && decoder_advance(s.decoder, last, end);
    }
    s.pos = 0;
    s.count = static_cast<std::uint32_t>(n) / gpio_event_size;
  }
  return false;
}

bool gpio_source_next(GpioSource& s, unsigned char frame[3], Reason& why) {
  FrameEnd end = {};
  while (gpio_next_frame(s, &end)) {
    if (end.fault == FrameFault::none) {
      std::memcpy(frame, end.frame, sizeof end.frame);
      return true;
    }
    trace_frame_drop(*s.trace, end);
  }
  if (s.error == 0) {
    set_reason(why, "GPIO line request ended");
  } else {
    set_reason(why, "GPIO read error %u (%s)", s.error, sys::error_text(s.error));
  }
  return false;
}
