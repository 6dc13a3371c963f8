/*
 * Gathers the answer in a fixed buffer and puts numbers, times and text into the shapes that the
 * text, CSV and JSON forms need. The out_ functions all go through out_bytes, which fills the
 * buffer and has it flushed when more is to come than fits. The first write failure turns later
 * output into nothing, so callers write without checking and ask query_output_end once; without
 * that last call the tail in the buffer is never written.
 */
#include "query/query_output.h"

#include <time.h>

#include <cerrno>
#include <cstring>

#include "daemon/write_all.h"
#include "wire/decimal.h"
#include "wire/utc_time.h"

namespace {

// The buffer is emptied even when the write failed or was skipped, so nothing in it is tried
// twice.
void flush(QueryOutput& out) {
  if (out.error == 0 && out.used > 0 && !write_all(out.fd, out.buffer, out.used)) {
    out.error = errno;
  }
  out.used = 0;
}

}  // namespace

void out_bytes(QueryOutput& out, const char* bytes, std::size_t length) {
  while (length > 0 && out.error == 0) {
    if (out.used == sizeof out.buffer) {
      flush(out);
    }
    std::size_t n = sizeof out.buffer - out.used;
    n = n < length ? n : length;
    std::memcpy(out.buffer + out.used, bytes, n);
    out.used += n;
    bytes += n;
    length -= n;
  }
}

void out_text(QueryOutput& out, const char* text) { out_bytes(out, text, std::strlen(text)); }

void out_number(QueryOutput& out, std::int64_t value) {
  char digits[24];
  std::size_t n = 0;
  if (value < 0) {
    digits[n++] = '-';
  }
  // Negated as unsigned, because -INT64_MIN does not fit in a signed 64-bit integer: -5 gives 5,
  // INT64_MIN gives 2^63.
  const std::uint64_t magnitude =
      value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  n = append_decimal(digits, n, magnitude, 1);
  out_bytes(out, digits, n);
}

std::size_t time_text(std::int64_t time_ms, bool utc, char (&text)[time_text_size]) {
  char utc_text[utc_time_size];
  std::int64_t seconds = time_ms / 1000;
  std::int64_t ms = time_ms % 1000;
  // Division rounds toward zero, so a time before 1970 is moved to the second below: -1 ms is
  // first 0 s and -1 ms, then -1 s and 999 ms.
  if (ms < 0) {
    ms += 1000;
    --seconds;
  }
  const auto t = static_cast<time_t>(seconds);
  struct tm local = {};
  if (utc || localtime_r(&t, &local) == nullptr) {
    utc_time_text(time_ms, utc_text);
    std::memcpy(text, utc_text, utc_time_size);
    return utc_time_size - 1;
  }
  // The local wall time is UTC moved by the offset: the same calendar.
  utc_time_text((seconds + local.tm_gmtoff) * 1000 + ms, utc_text);
  std::size_t n = utc_time_size - 2;  // without its Z
  std::memcpy(text, utc_text, n);
  // The sign is written apart and the offset split as a positive number: -12600 s becomes -03:30,
  // from 12600 / 3600 = 3 and 12600 / 60 % 60 = 30.
  const long offset = local.tm_gmtoff < 0 ? -local.tm_gmtoff : local.tm_gmtoff;
  text[n++] = local.tm_gmtoff < 0 ? '-' : '+';
  n = append_decimal(text, n, static_cast<std::uint64_t>(offset / 3600), 2);
  text[n++] = ':';
  n = append_decimal(text, n, static_cast<std::uint64_t>(offset / 60 % 60), 2);
  text[n] = '\0';
  return n;
}

void out_time(QueryOutput& out, std::int64_t time_ms) {
  char text[time_text_size];
  out_bytes(out, text, time_text(time_ms, out.utc, text));
}

void out_padded(QueryOutput& out, const char* text, std::size_t length, std::size_t width) {
  out_bytes(out, text, length);
  for (; length < width; ++length) {
    out_bytes(out, " ", 1);
  }
}

void out_csv(QueryOutput& out, const char* text, std::size_t length) {
  bool quote = false;
  for (std::size_t i = 0; i < length && !quote; ++i) {
    quote = text[i] == ',' || text[i] == '"' || text[i] == '\n' || text[i] == '\r';
  }
  if (!quote) {
    out_bytes(out, text, length);
    return;
  }
  out_bytes(out, "\"", 1);
  for (std::size_t i = 0; i < length; ++i) {
    out_bytes(out, text + i, 1);
    // A quote inside a quoted field is doubled: a"b becomes "a""b".
    if (text[i] == '"') {
      out_bytes(out, "\"", 1);
    }
  }
  out_bytes(out, "\"", 1);
}

void out_json(QueryOutput& out, const char* text, std::size_t length) {
  out_bytes(out, "\"", 1);
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      const char escaped[2] = {'\\', static_cast<char>(c)};
      out_bytes(out, escaped, 2);
    } else if (c < 0x20) {
      static constexpr char hex[] = "0123456789abcdef";
      const char escaped[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      out_bytes(out, escaped, 6);
    } else {
      out_bytes(out, text + i, 1);
    }
  }
  out_bytes(out, "\"", 1);
}

int query_output_end(QueryOutput& out) {
  flush(out);
  return out.error;
}
