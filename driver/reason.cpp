#include "driver/reason.h"

#include <cstdio>

// Truncation is the intended outcome for an overlong text; the result is
// always terminated.
std::uint32_t format_list(char* text, std::size_t size, const char* format, va_list arguments) {
  const int n = std::vsnprintf(text, size, format, arguments);
  if (n <= 0) {
    if (size > 0) {
      text[0] = '\0';
    }
    return 0;
  }
  return static_cast<std::size_t>(n) < size ? static_cast<std::uint32_t>(n)
                                            : static_cast<std::uint32_t>(size - 1);
}

// printf-style on purpose: the compiler checks each format.
// NOLINTNEXTLINE(cert-dcl50-cpp)
std::uint32_t format_text(char* text, std::size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::uint32_t length = format_list(text, size, format, arguments);
  va_end(arguments);
  return length;
}

void set_reason(Reason& reason, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  va_list arguments;
  va_start(arguments, format);
  format_list(reason.text, sizeof reason.text, format, arguments);
  va_end(arguments);
}
