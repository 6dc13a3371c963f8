/*
 * Checks and decodes the nine-character card lines, and builds the JSON texts for card and status
 * events. Parsing fills in just the facility and card numbers of an event; its sequence number,
 * time and clock flag must be set before the payload is built. The builders add parts to the
 * caller's array at a running length and write the terminator last. The helpers that add text
 * check no bounds, so the array sizes must cover the longest result. Reader and journal names are
 * copied unescaped and must hold nothing that JSON would escape.
 */
#include "publish/card_event.h"

#include <cstring>

namespace {

// A field as cardmon writes it: right-aligned in WIDTH places, blanks
// before the digits, no leading zero.
bool field(const char* text, std::size_t width, std::uint32_t& value) {
  std::size_t i = 0;
  // Stops before the last place, so a field of blanks alone fails the digit test below.
  while (i < width - 1 && text[i] == ' ') {
    ++i;
  }
  // "  0" passes because its zero is in the last place; " 07" and "007" do not.
  if (text[i] == '0' && i < width - 1) {
    return false;
  }
  value = 0;
  for (; i < width; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
    value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
  }
  return true;
}

// Copies no terminator: the caller carries the returned length on and ends the text itself.
std::size_t append(char* text, std::size_t length, const char* part) {
  const std::size_t n = std::strlen(part);
  std::memcpy(text + length, part, n);
  return length + n;
}

}  // namespace

// Digits come out last first and are then copied in reverse. The 20 places hold the largest 64-bit
// value, so width may not exceed 20. It is a minimum: 7 in width 3 gives "007", 1234 stays whole.
std::size_t append_decimal(char* text, std::size_t length, std::uint64_t value, int width) {
  char reversed[20];
  int n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n < width) {
    reversed[n++] = '0';
  }
  while (n > 0) {
    text[length++] = reversed[--n];
  }
  return length;
}

bool parse_card_line(const char* line, std::size_t length, CardEvent& card) {
  std::uint32_t facility = 0;
  std::uint32_t number = 0;
  // The length is tested first, so the fixed positions are read only when they exist. Three and
  // five places could hold 999 and 99999, hence the range tests. The event is left unchanged on
  // failure.
  if (length != 9 || line[3] != ',' || !field(line, 3, facility) || !field(line + 4, 5, number) ||
      facility > 255 || number > 65535) {
    return false;
  }
  card.facility = facility;
  card.card = number;
  return true;
}

void utc_time_text(std::int64_t time_ms, char (&text)[utc_time_size]) {
  // Floor division: a time before 1970 (a board whose clock is not set yet)
  // still gives a valid date with milliseconds 0-999. The calendar is
  // worked out here in 64 bits (days to a proleptic Gregorian date), not
  // with the C library's time_t, which is 32 bits on older 32-bit ARM
  // systems and ends in 2038.
  std::int64_t seconds = time_ms / 1000;
  std::int64_t ms = time_ms % 1000;
  // Division truncates toward zero, so -1 ms gives second 0 and -1 ms; this makes it second -1 and
  // 999 ms, and the day step below turns that into 1969-12-31T23:59:59.999Z.
  if (ms < 0) {
    ms += 1000;
    --seconds;
  }
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // From days since 1970-01-01: eras of 400 years from 0000-03-01.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days so that 365 divides evenly; the last term keeps day 146096, the era's
  // final one, in year 399 instead of 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Years start in March, which puts the leap day last. For 1970-01-01 doy is 306, mp 10 and day
  // 1; January and February then belong to the next calendar year.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
  // Negative years print as 0000 and later ones keep four digits, so the text is always 24
  // characters.
  std::size_t n = append_decimal(text, 0, year < 0 ? 0 : u(year) % 10000, 4);
  text[n++] = '-';
  n = append_decimal(text, n, u(month), 2);
  text[n++] = '-';
  n = append_decimal(text, n, u(day), 2);
  text[n++] = 'T';
  n = append_decimal(text, n, u(rest / 3600), 2);
  text[n++] = ':';
  n = append_decimal(text, n, u(rest / 60 % 60), 2);
  text[n++] = ':';
  n = append_decimal(text, n, u(rest % 60), 2);
  text[n++] = '.';
  n = append_decimal(text, n, u(ms), 3);
  text[n++] = 'Z';
  text[n] = '\0';
}

std::size_t card_payload(const char* reader, const char* journal, const CardEvent& card,
                         char (&payload)[card_payload_size]) {
  char time[utc_time_size];
  utc_time_text(card.time_ms, time);
  std::size_t n = append(payload, 0, "{\"reader\":\"");
  n = append(payload, n, reader);  // at most 64: the whole fits
  n = append(payload, n, "\",\"journal\":\"");
  n = append(payload, n, journal);
  n = append(payload, n, "\",\"seq\":");
  n = append_decimal(payload, n, card.seq, 1);
  n = append(payload, n, ",\"facility\":");
  n = append_decimal(payload, n, card.facility, 1);
  n = append(payload, n, ",\"card\":");
  n = append_decimal(payload, n, card.card, 1);
  n = append(payload, n, ",\"time\":\"");
  n = append(payload, n, time);
  n = append(payload, n, card.synced ? "\",\"time_synced\":true}" : "\",\"time_synced\":false}");
  payload[n] = '\0';
  return n;
}

std::size_t status_payload(const char* reader, const char* journal, const char* text,
                           std::size_t length, const StatusEvent& status,
                           char (&payload)[status_payload_size]) {
  static const char hex[] = "0123456789abcdef";
  // Limits the input bytes, before escaping: one byte can grow to six characters.
  if (length > status_text_max) {
    length = status_text_max;
  }
  std::size_t n = append(payload, 0, "{\"reader\":\"");
  n = append(payload, n, reader);
  n = append(payload, n, "\",\"journal\":\"");
  n = append(payload, n, journal);
  n = append(payload, n, "\",\"status\":\"");
  for (std::size_t i = 0; i < length; ++i) {
    // Unsigned, since a negative char would pass for a control character and index outside hex.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      payload[n++] = '\\';
      payload[n++] = static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      n = append(payload, n, "\\u00");
      payload[n++] = hex[c >> 4];
      payload[n++] = hex[c & 15];
    } else {
      // Each byte of a multi-byte character becomes its own '?', so a cut inside one cannot leave
      // broken UTF-8.
      payload[n++] = c < 0x80 ? static_cast<char>(c) : '?';
    }
  }
  char time[utc_time_size];
  utc_time_text(status.time_ms, time);
  n = append(payload, n, "\",\"after\":");
  n = append_decimal(payload, n, status.after, 1);
  n = append(payload, n, ",\"time\":\"");
  n = append(payload, n, time);
  n = append(payload, n, status.synced ? "\",\"time_synced\":true}" : "\",\"time_synced\":false}");
  payload[n] = '\0';
  return n;
}

bool reader_name_valid(const char* name) {
  const std::size_t n = std::strlen(name);
  // The dot names are refused only as whole names; "a.b" passes.
  if (n == 0 || n > reader_name_max || std::strcmp(name, ".") == 0 ||
      std::strcmp(name, "..") == 0) {
    return false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const char c = name[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) {
      return false;
    }
  }
  return true;
}
