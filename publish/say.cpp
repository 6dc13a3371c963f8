#include "publish/say.h"

#include <cstdarg>

#include "daemon/unit_line.h"

void say(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  va_list arguments;
  va_start(arguments, format);
  // Tagged cardmon-publish in the journal (journalctl -t cardmon-publish),
  // not with the name of the unit's first process.
  unit_vsay(UnitLog{"cardmon-publish", true}, format, arguments);
  va_end(arguments);
}
