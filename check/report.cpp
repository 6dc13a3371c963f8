#include "check/report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "driver/reason.h"

namespace {

// One write per line, so that lines from the check and from the processes
// of the unit do not interleave in the journal.
void say(const char* format, va_list arguments) {
  static constexpr char prefix[] = "cardmon-check: ";
  char text[1024];
  std::memcpy(text, prefix, sizeof prefix - 1);
  std::uint32_t n = sizeof prefix - 1;
  n += format_list(text + n, sizeof text - n - 1, format, arguments);
  text[n++] = '\n';
  const char* at = text;
  while (n > 0) {
    const ssize_t written = write(STDERR_FILENO, at, n);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;  // nowhere to say it: the status still tells
    }
    at += written;
    n -= static_cast<std::uint32_t>(written);
  }
}

}  // namespace

void report_finding(Report& report, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  ++report.findings;
  va_list arguments;
  va_start(arguments, format);
  say(format, arguments);
  va_end(arguments);
}

void report_note(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  va_list arguments;
  va_start(arguments, format);
  say(format, arguments);
  va_end(arguments);
}
