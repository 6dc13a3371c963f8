/*
 * Writes the driver's trace as text lines: drops, lost events and hints, but nothing for a
 * delivered frame or the source's end. Drops and losses pass a limiter that shows the first ones
 * of each second and tallies the others by reason. The tally is written when a later drop starts a
 * new second, or by trace_drops_end. trace_start comes first and sets trace.on; a failed write
 * clears it, so the trace stops after a single complaint on standard error.
 */
#include "driver/trace.h"

#include <cstdarg>

namespace {

constexpr std::uint64_t second_ns = 1000000000U;

void complain_about(const Trace& trace, const char* what, std::uint32_t error,
                    const char* consequence) {
  char text[512];
  format_text(text, sizeof text, "cannot %s WEXOREADER_TRACE \"%s\" (error %u: %s); %s", what,
              trace.path, error, sys::error_text(error), consequence);
  sys::complain(text);
}

// "drops left out: 40 (25 parity, 15 bit count)", and a new second.
void end_window(Trace& trace) {
  // When something was left out, at least one tally has a count, so text is always filled before
  // it is printed.
  if (trace.left_out > 0) {
    char text[512];
    std::size_t used = 0;
    for (const DropTally& t : trace.tally) {
      // The test on used keeps the remaining size from wrapping below zero. format_text returns
      // what it wrote, not what it wanted to write, so used is a true offset.
      if (t.count > 0 && used < sizeof text) {
        used += format_text(text + used, sizeof text - used, "%s%u %s", used == 0 ? "" : ", ",
                            t.count, t.reason);
      }
    }
    trace_line(trace, "drops left out: %u (%s)\n", trace.left_out, text);
  }
  trace.window = false;
  trace.shown = 0;
  trace.left_out = 0;
  for (DropTally& t : trace.tally) {
    t = {};
  }
}

// True when this drop may have its line; otherwise it is counted.
bool drop_shown(Trace& trace, std::uint64_t now, const char* reason) {
  // A time before the window's start also ends it: drops are stamped by different clocks, and the
  // unsigned difference would wrap. With a start at 5.0 s, a drop at 5.9 s is in the window and
  // one at 6.0 s begins another.
  if (trace.window && (now < trace.window_start || now - trace.window_start >= second_ns)) {
    end_window(trace);
  }
  if (!trace.window) {
    // The window starts at its first drop, not at a whole second of the clock.
    trace.window = true;
    trace.window_start = now;
  }
  if (trace.shown < trace_drops_a_second) {
    ++trace.shown;
    return true;
  }
  ++trace.left_out;
  for (DropTally& t : trace.tally) {
    // Takes the reason's own slot, else the first free one, else the last. Slots fill in order, so
    // a free one proves the reason is not further on. Reasons are compared by address, so each
    // must be the same constant string every time.
    if (t.reason == reason || t.reason == nullptr || &t == &trace.tally[trace_drop_reasons - 1]) {
      if (t.reason != reason) {
        // The last slot, once needed for a second reason, becomes "other" and keeps the count it
        // had.
        t.reason = t.reason == nullptr ? reason : "other";
      }
      ++t.count;
      break;
    }
  }
  return false;
}

}  // namespace

// The limiter tallies by the address of these texts, so each fault must return a constant string,
// not one built for the call.
const char* frame_fault_text(FrameFault fault) {
  switch (fault) {
    case FrameFault::none:
      return "delivered";
    case FrameFault::both_active:
      return "both lines active";
    case FrameFault::events_lost:
      return "events lost";
    case FrameFault::too_long:
      return "longer than 64 bits";
    case FrameFault::bit_count:
      return "bit count";
    case FrameFault::parity:
      return "parity";
    case FrameFault::parity_swapped:
      return "parity (right with D0 and D1 swapped: check the wiring or WEXOREADER_LINES)";
    case FrameFault::begun_before:
      return "in progress when reading started";
    case FrameFault::cut:
      return "cut by the end of the capture";
    case FrameFault::timing:
      return "timing";
  }
  return "?";
}

const char* hint_text(DecoderHint hint) {
  switch (hint) {
    case DecoderHint::none:
      break;
    case DecoderHint::both_active_at_start:
      return "both lines are active at the start: WEXOREADER_ACTIVE is likely wrong (idle lines "
             "are inactive)";
    case DecoderHint::d0_long_active:
      return "D0 active for over 100 ms, longer than any pulse: WEXOREADER_ACTIVE is likely "
             "wrong, or the line is stuck";
    case DecoderHint::d1_long_active:
      return "D1 active for over 100 ms, longer than any pulse: WEXOREADER_ACTIVE is likely "
             "wrong, or the line is stuck";
  }
  return "?";
}

void trace_start(Trace& trace, const char* path) {
  // Only the pointer is kept, for later complaints, so the path must outlive the trace.
  trace.path = path;
  std::uint32_t error = 0;
  bool standard_error = false;
  trace.on = sys::open_trace(path, &trace.file, &standard_error, &error);
  trace.on_standard_error = trace.on && standard_error;
  if (!trace.on) {
    complain_about(trace, "open", error, "reading on without a trace");
  }
}

void trace_line(Trace& trace, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  if (!trace.on) {
    return;
  }
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  const std::uint32_t size = format_list(text, sizeof text, format, arguments);
  va_end(arguments);
  std::uint32_t error = 0;
  if (!sys::append_trace(trace.file, text, size, &error)) {
    // Turned off before the complaint, so that a full disk, say, gives one message and not one per
    // line.
    trace.on = false;
    complain_about(trace, "write to", error, "the trace stops here");
  }
}

void trace_event(Trace& trace, const SourceEvent& event) {
  if (!trace.on) {
    return;
  }
  switch (event.kind) {
    case SourceEventKind::frame:
    case SourceEventKind::ended:
      break;
    case SourceEventKind::frame_dropped: {
      const FrameEnd& end = event.frame;
      const char* why = frame_fault_text(end.fault);
      // Asked once per drop, because the question itself counts the drop. The frame's own start
      // time places it in a window.
      if (!drop_shown(trace, end.start, why)) {
        break;
      }
      // Stays empty for other faults, so the same format serves them all.
      char figures[320] = "";
      if (end.fault == FrameFault::timing) {
        // What the frame showed, and the window it is judged by.
        const WiegandTiming& s = end.seen;
        const WiegandTiming& w = end.window;
        const auto us = [](std::uint64_t ns) {
          return static_cast<unsigned long long>(ns / 1000U);
        };
        format_text(figures, sizeof figures,
                    " (pulses %llu-%llu us, bits %llu-%llu us apart; a reader's: pulses "
                    "WEXOREADER_PULSE_US=%llu-%llu, bits WEXOREADER_INTERVAL_US=%llu-%llu apart, "
                    "none more than twice another and WEXOREADER_JITTER_US=%llu)",
                    us(s.pulse_min), us(s.pulse_max), us(s.interval_min), us(s.interval_max),
                    us(w.pulse_min), us(w.pulse_max), us(w.interval_min), us(w.interval_max),
                    us(w.jitter));
      }
      // Seconds and microseconds are split with integers: 12345678901 ns prints as 12.345678 s.
      trace_line(trace, "drop(bits=%u, start=%llu.%06llu s): %s%s\n", end.bits,
                 static_cast<unsigned long long>(end.start / second_ns),
                 static_cast<unsigned long long>(end.start % second_ns / 1000U), why, figures);
      break;
    }
    case SourceEventKind::line_dropped:
      // A text line carries no time, so the clock is read here.
      if (drop_shown(trace, sys::monotonic_ns(), event.line_fault)) {
        // Shown as 32 bits, saturating: a source of four thousand million
        // lines is not one a person counts.
        const unsigned long number =
            event.line > 0xFFFFFFFFU ? 0xFFFFFFFFUL : static_cast<unsigned long>(event.line);
        trace_line(trace, "drop(line=%lu): %s\n", number, event.line_fault);
      }
      break;
    case SourceEventKind::events_lost:
      // Limited and tallied as one drop per report, however many events it says were lost.
      if (drop_shown(trace, event.time, frame_fault_text(FrameFault::events_lost))) {
        if (event.overflow) {
          trace_line(trace, "events lost: %u (the kernel keeps %u: read too late)\n", event.lost,
                     event.kept);
        } else {
          trace_line(trace,
                     "events lost: %u (counted by the kernel, never reported: its interrupt "
                     "handling fell behind the edges)\n",
                     event.lost);
        }
      }
      break;
    case SourceEventKind::hint:
      // Hints bypass the limiter, so a flood of drops cannot hide one.
      trace_line(trace, "hint: %s\n", hint_text(event.hint));
      break;
  }
}

// Needed once at the end: without a later drop, nothing else would write the last window's tally.
void trace_drops_end(Trace& trace) {
  if (trace.on) {
    end_window(trace);
  }
}
