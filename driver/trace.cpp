#include "driver/trace.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr std::uint64_t second_ns = 1000000000U;

// The one formatter. Truncation is the intended outcome for an overlong
// text; the result is always terminated.
std::uint32_t format_list(char* text, std::size_t size, const char* format, va_list arguments) {
  const int n = std::vsnprintf(text, size, format, arguments);
  if (n <= 0) {
    return 0;
  }
  return static_cast<std::size_t>(n) < size ? static_cast<std::uint32_t>(n)
                                            : static_cast<std::uint32_t>(size - 1);
}

void complain_about(const Trace& trace, const char* what, std::uint32_t error,
                    const char* consequence) {
  char text[512];
  format_text(text, sizeof text, "cannot %s WEXOREADER_TRACE \"%s\" (error %u: %s); %s", what,
              trace.path, error, sys::error_text(error), consequence);
  sys::complain(text);
}

// "drops left out: 40 (25 parity, 15 bit count)", and a new second.
void end_window(Trace& trace) {
  if (trace.left_out > 0) {
    char text[512];
    std::size_t used = 0;
    for (const DropTally& t : trace.tally) {
      if (t.count > 0 && used < sizeof text) {
        const int n = std::snprintf(text + used, sizeof text - used, "%s%u %s",
                                    used == 0 ? "" : ", ", t.count, t.reason);
        used += n > 0 ? static_cast<std::size_t>(n) : 0;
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
  if (trace.window && (now < trace.window_start || now - trace.window_start >= second_ns)) {
    end_window(trace);
  }
  if (!trace.window) {
    trace.window = true;
    trace.window_start = now;
  }
  if (trace.shown < trace_drops_a_second) {
    ++trace.shown;
    return true;
  }
  ++trace.left_out;
  for (DropTally& t : trace.tally) {
    if (t.reason == reason || t.reason == nullptr || &t == &trace.tally[trace_drop_reasons - 1]) {
      if (t.reason != reason) {
        t.reason = t.reason == nullptr ? reason : "other";
      }
      ++t.count;
      break;
    }
  }
  return false;
}

}  // namespace

void format_text(char* text, std::size_t size, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  va_list arguments;
  va_start(arguments, format);
  format_list(text, size, format, arguments);
  va_end(arguments);
}

void set_reason(Reason& reason, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  va_list arguments;
  va_start(arguments, format);
  format_list(reason.text, sizeof reason.text, format, arguments);
  va_end(arguments);
}

void trace_start(Trace& trace, const char* path) {
  trace.path = path;
  std::uint32_t error = 0;
  trace.on = sys::open_trace(path, &trace.file, &error);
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
    trace.on = false;
    complain_about(trace, "write to", error, "the trace stops here");
  }
}

void trace_frame_drop(Trace& trace, const FrameEnd& end) {
  const char* why = frame_fault_text(end.fault);
  if (trace.on && drop_shown(trace, end.start, why)) {
    trace_line(trace, "drop(bits=%u, start=%llu.%06llu s): %s\n", end.bits,
               static_cast<unsigned long long>(end.start / second_ns),
               static_cast<unsigned long long>(end.start % second_ns / 1000U), why);
  }
}

void trace_line_drop(Trace& trace, std::uint64_t line, const char* why) {
  if (!trace.on || !drop_shown(trace, sys::monotonic_ns(), why)) {
    return;
  }
  // Shown as 32 bits, saturating: a source of four thousand million lines
  // is not one a person counts.
  const unsigned long number = line > 0xFFFFFFFFU ? 0xFFFFFFFFUL : static_cast<unsigned long>(line);
  trace_line(trace, "drop(line=%lu): %s\n", number, why);
}

void trace_events_lost(Trace& trace, std::uint64_t when, std::uint32_t count, std::uint32_t kept) {
  if (trace.on && drop_shown(trace, when, frame_fault_text(FrameFault::events_lost))) {
    trace_line(trace, "events lost: %u (the kernel keeps %u: read too late)\n", count, kept);
  }
}

void trace_drops_end(Trace& trace) {
  if (trace.on) {
    end_window(trace);
  }
}
