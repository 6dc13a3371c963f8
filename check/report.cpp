/*
 * Formats findings and notes alike through say, which hands each text to unit_line under the name
 * cardmon-check. Only a finding raises the count, and main ends the check when that is above zero.
 */
#include "check/report.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "daemon/unit_line.h"
#include "driver/reason.h"

namespace {

void say(const char* format, va_list arguments) {
  char text[1024];
  const std::uint32_t n = format_list(text, sizeof text - 20, format, arguments);
  unit_line(UnitLog{"cardmon-check", false}, text, n);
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
