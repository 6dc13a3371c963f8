#include "driver/message.h"

#include <cstdarg>
#include <cstdio>

void message(char* text, std::size_t size, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  va_list arguments;
  va_start(arguments, format);
  // Truncation is the intended outcome for an overlong message.
  static_cast<void>(std::vsnprintf(text, size, format, arguments));
  va_end(arguments);
}
