// The read path of a GPIO line request: batches of edge events, read once
// a frame's gap may have passed, through the decoder.
#include <fcntl.h>
#include <linux/gpio.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/gpio_source.h"

static_assert(sizeof(gpio_v2_line_event) == gpio_event_size);

namespace {

int descriptor(sys::File file) { return static_cast<int>(file); }

// The events of the last read, up to the first that has news: events lost
// before it, a hint, or the frame it ended.
bool take_events(GpioSource& s) {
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
      s.lost = event.seqno - s.next_seqno;
      s.lost_time = event.timestamp_ns;
      // A full buffer drops events; with fewer read than it keeps, the
      // kernel counted edges its interrupt handling never reported.
      s.lost_overflow = s.undrained >= gpio_kernel_events;
      if (s.decoder.in_frame) {
        decoder_lost(s.decoder);
      }
    }
    s.next_seqno = event.seqno + 1;
    s.held = decoder_advance(s.decoder, event.timestamp_ns, &s.end);
    if (lost) {
      decoder_lost(s.decoder);
    }
    const unsigned line = event.offset == s.offset[0] ? 0 : 1;
    decoder_change(s.decoder, line, event.id == GPIO_V2_LINE_EVENT_RISING_EDGE);
    if (lost || s.held || s.decoder.hint != DecoderHint::none) {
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

// Reads and waits until the request has news (true) or ends (false,
// s.error says why).
bool read_on(GpioSource& s) {
  while (!s.ended) {
    if (take_events(s)) {
      return true;
    }
    const std::uint64_t deadline = decoder_deadline(s.decoder);
    if (deadline == no_deadline) {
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
    if (s.count < gpio_batch) {
      s.undrained = 0;  // the last read emptied the buffer
    }
    const ssize_t n = read(descriptor(s.events), s.batch, sizeof s.batch);
    if (n < 0 && errno == EAGAIN) {
      s.count = 0;
      if (deadline != no_deadline && decoder_advance(s.decoder, deadline, &s.end)) {
        s.held = true;  // nothing came within the gap
        return true;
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
      s.held = last <= sys::monotonic_ns() && decoder_advance(s.decoder, last, &s.end);
      return s.held;
    }
    s.pos = 0;
    s.count = static_cast<std::uint32_t>(n) / gpio_event_size;
    s.undrained += s.count;
  }
  return false;
}

}  // namespace

bool gpio_source_open(GpioSource& source, sys::File chip, const Settings& settings, Reason& opened,
                      Reason& why) {
  bool requested = false;
  if (settings.lines_refused != nullptr) {
    set_reason(why, "%s", settings.lines_refused);
  } else {
    GpioRequest request = {};
    requested = gpio_request_lines(chip, settings.lines, settings.holder, &request, opened, why);
    if (requested) {
      gpio_attach(source, request, settings.lines.gap_ms, settings.lines.timing);
    }
  }
  close(descriptor(chip));  // the request holds the lines
  return requested;
}

void gpio_attach(GpioSource& s, const GpioRequest& request, std::uint32_t gap_ms,
                 const WiegandTiming& timing) {
  // Reads never wait: poll and the clock do the waiting.
  const int fd = descriptor(request.events);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  s.events = request.events;
  s.offset[0] = request.offset[0];
  s.offset[1] = request.offset[1];
  s.next_seqno = 1;
  s.pos = 0;
  s.count = 0;
  s.ended = false;
  s.error = 0;
  s.lost = 0;
  s.lost_overflow = false;
  s.undrained = 0;
  s.held = false;
  const auto level = [](bool a) { return a ? LineLevel::active : LineLevel::inactive; };
  // Time starts with the first event's stamp.
  decoder_reset(s.decoder, std::uint64_t{gap_ms} * 1000000U, level(request.active[0]),
                level(request.active[1]), 0);
  decoder_reading_from(s.decoder, request.requested);
  decoder_window(s.decoder, timing);
}

void gpio_source_next(GpioSource& s, SourceEvent& event, Reason& why) {
  for (;;) {
    if (s.lost > 0) {
      event.kind = SourceEventKind::events_lost;
      event.lost = s.lost;
      event.kept = gpio_kernel_events;
      event.overflow = s.lost_overflow;
      event.time = s.lost_time;
      s.lost = 0;
      return;
    }
    if (decoder_news(s.decoder, s.held, s.end, event)) {
      return;
    }
    if (!read_on(s)) {
      break;
    }
  }
  event.kind = SourceEventKind::ended;
  if (s.error == 0) {
    set_reason(why, "GPIO line request ended");
  } else {
    set_reason(why, "GPIO read error %u (%s)", s.error, sys::error_text(s.error));
  }
}
