#include "publish/say.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "unit/unit_line.h"

void say(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  char text[4300];
  va_list arguments;
  va_start(arguments, format);
  const int n = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  const std::size_t length =
      n < 0 ? 0
            : (static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n)
                                                         : sizeof text - 1);
  // Tagged cardmon-publish in the journal (journalctl -t cardmon-publish),
  // not with the name of the unit's first process.
  unit_line(UnitLog{"cardmon-publish", true}, text, length);
}
