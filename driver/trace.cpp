#include "driver/trace.h"

#include <cstdarg>
#include <cstdio>

namespace {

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

bool trace_start(Trace& trace, const char* path) {
  trace.on = sys::open_trace(path, &trace.file);
  return trace.on;
}

void trace_line(const Trace& trace, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  if (!trace.on) {
    return;
  }
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  const std::uint32_t size = format_list(text, sizeof text, format, arguments);
  va_end(arguments);
  sys::append_trace(trace.file, text, size);
}

void trace_frame_drop(const Trace& trace, const FrameEnd& end) {
  trace_line(trace, "drop(bits=%u, start=%llu.%06llu s): %s\n", end.bits,
             static_cast<unsigned long long>(end.start / 1000000000U),
             static_cast<unsigned long long>(end.start % 1000000000U / 1000U),
             frame_fault_text(end.fault));
}

void trace_line_drop(const Trace& trace, std::uint64_t line, const char* why) {
  // Shown as 32 bits, saturating: a source of four thousand million lines
  // is not one a person counts.
  const unsigned long number = line > 0xFFFFFFFFU ? 0xFFFFFFFFUL : static_cast<unsigned long>(line);
  trace_line(trace, "drop(line=%lu): %s\n", number, why);
}
