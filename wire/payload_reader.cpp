/*
 * Walks a cursor over a payload that needs no terminator: the end is checked before a byte is
 * looked at. Reading is strict, with no whitespace skipped and no fields reordered, so a message
 * is read by taking literal text and values in turn. A quoted value stops at its closing quote,
 * which the next literal must then take.
 */
#include "wire/payload_reader.h"

#include <cstring>

bool payload_take(PayloadReader& in, const char* text) {
  const std::size_t n = std::strlen(text);
  if (static_cast<std::size_t>(in.end - in.at) < n || std::memcmp(in.at, text, n) != 0) {
    return false;
  }
  // The cursor moves on a full match only, so after a failed take another text can be tried at the
  // same place.
  in.at += n;
  return true;
}

// A JSON number as a board writes one: digits, no sign, no leading zero,
// at most MAX.
bool payload_number(PayloadReader& in, std::uint64_t max, std::uint64_t& value) {
  const char* start = in.at;
  value = 0;
  while (in.at < in.end && *in.at >= '0' && *in.at <= '9') {
    const auto digit = static_cast<std::uint64_t>(*in.at - '0');
    // Tested before multiplying, so VALUE cannot overflow. With MAX 255 and 25 read so far, a 5
    // passes (250 / 10 is 25) and a 6 fails (249 / 10 is 24). MAX must be at least 9, or the
    // subtraction could wrap.
    if (value > (max - digit) / 10) {
      return false;
    }
    value = value * 10 + digit;
    ++in.at;
  }
  const std::size_t n = static_cast<std::size_t>(in.at - start);
  return n > 0 && (n == 1 || *start != '0');
}

// Characters up to the closing quote, each one OK for the field, at most MAX.
bool payload_string(PayloadReader& in, bool (*ok)(char), std::size_t max, char* out) {
  std::size_t n = 0;
  while (in.at < in.end && *in.at != '"') {
    // The count is tested before storing, which keeps the last byte of OUT for the terminator.
    if (n == max || !ok(*in.at)) {
      return false;
    }
    out[n++] = *in.at++;
  }
  out[n] = '\0';
  return in.at < in.end && n > 0;
}

bool payload_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}
bool payload_hex_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool payload_time_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == ':' || c == 'T' || c == '.' || c == 'Z';
}

namespace {

unsigned digits(const char* text, int n) {
  unsigned value = 0;
  for (int i = 0; i < n; ++i) {
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

}  // namespace

// "2026-12-23T22:40:01.123Z", a day that exists.
bool payload_utc_time(const char* t) {
  // The shape is checked first, so that digits() below meets nothing but digits.
  static const char shape[] = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (std::strlen(t) != sizeof shape - 1) {
    return false;
  }
  for (std::size_t i = 0; i < sizeof shape - 1; ++i) {
    if (shape[i] == 'd' ? (t[i] < '0' || t[i] > '9') : t[i] != shape[i]) {
      return false;
    }
  }
  const unsigned year = digits(t, 4);
  const unsigned month = digits(t + 5, 2);
  const unsigned day = digits(t + 8, 2);
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) {
    return false;
  }
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const unsigned last = days[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= last && digits(t + 11, 2) < 24 && digits(t + 14, 2) < 60 && digits(t + 17, 2) < 60;
}

const char* payload_time_tail(PayloadReader& in, char (&time)[utc_time_size], bool& synced) {
  // sizeof sees the whole array, so the time may have 24 characters.
  if (!payload_string(in, payload_time_char, sizeof time - 1, time) || !payload_utc_time(time) ||
      !payload_take(in, "\",\"time_synced\":")) {
    return "its time";
  }
  if (payload_take(in, "true}")) {
    synced = true;
  } else if (payload_take(in, "false}")) {
    synced = false;
  } else {
    return "its time_synced";
  }
  return nullptr;
}
