#include "publish/say.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

void say(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  static constexpr char prefix[] = "cardmon-publish: ";
  char text[4400];
  std::size_t n = sizeof prefix - 1;
  std::memcpy(text, prefix, n);
  va_list arguments;
  va_start(arguments, format);
  const int m = std::vsnprintf(text + n, sizeof text - n - 1, format, arguments);
  va_end(arguments);
  n += m < 0 ? 0
             : (static_cast<std::size_t>(m) < sizeof text - n - 1 ? static_cast<std::size_t>(m)
                                                                  : sizeof text - n - 2);
  text[n++] = '\n';
  const char* at = text;
  while (n > 0) {
    const ssize_t written = write(STDERR_FILENO, at, n);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;  // standard error is the unit's journal: nowhere else to say it
    }
    at += written;
    n -= static_cast<std::size_t>(written);
  }
}
