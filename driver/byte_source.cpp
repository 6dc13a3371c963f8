/*
 * Refills a ByteSource's chunk on demand and remembers how the source ended; bytes_start must come
 * first, since it clears that state.
 */
#include "driver/byte_source.h"

void bytes_start(ByteSource& s, sys::File file) {
  s.file = file;
  s.pos = 0;
  s.end = 0;
  s.ended = false;
  s.error = 0;
}

bool bytes_fill(ByteSource& s) {
  while (s.pos == s.end) {
    if (s.ended) {
      return false;
    }
    std::uint32_t error = 0;
    const std::int32_t n = sys::read_source(s.file, s.chunk, sizeof s.chunk, &error);
    s.pos = 0;
    s.end = n > 0 ? static_cast<std::uint32_t>(n) : 0;
    // Zero is a plain end, negative an error; either one sticks, so no later fill reads again.
    s.ended = n <= 0;
    s.error = n < 0 ? error : 0;
  }
  return true;
}

bool bytes_failed(const ByteSource& s, Reason& why) {
  if (s.error == 0) {
    return false;
  }
  set_reason(why, "read error %u (%s)", s.error, sys::error_text(s.error));
  return true;
}
