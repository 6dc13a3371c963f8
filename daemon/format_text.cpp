#include "daemon/format_text.h"

#include <cstdarg>
#include <cstdio>

void format_text(char* out, std::size_t size, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  va_list arguments;
  va_start(arguments, format);
  // Cut short is as good as whole here: the buffers are sized for any
  // message, and a cut one still says what failed.
  (void)std::vsnprintf(out, size, format, arguments);
  va_end(arguments);
}
