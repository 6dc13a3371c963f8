/*
 * Converts between milliseconds since 1970 and the payloads' UTC text, by integer arithmetic
 * alone. Both ways count years from 1 March, which puts the leap day at the year's end, so that
 * one formula gives the months in every year. An era of 400 years has 146097 days, and 719468 is
 * the number of days from 0000-03-01 to 1970-01-01.
 */
#include "wire/utc_time.h"

#include "wire/decimal.h"

void utc_time_text(std::int64_t time_ms, char (&text)[utc_time_size]) {
  // Floor division: a time before 1970 (a board whose clock is not set yet)
  // still gives a valid date with milliseconds 0-999. The calendar is
  // worked out here in 64 bits (days to a proleptic Gregorian date), not
  // with the C library's time_t, which is 32 bits on older 32-bit ARM
  // systems and ends in 2038.
  std::int64_t seconds = time_ms / 1000;
  std::int64_t ms = time_ms % 1000;
  // Division rounds toward zero, so -1 gives second 0 and ms -1. This turns them into second -1
  // and ms 999, and the next step makes that day -1 at 23:59:59.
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
  // Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10: 1 January. The year is 1969 plus
  // one, since January and February belong to the March year before.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
  // Held to four digits, or the text would outgrow its buffer.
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

// Checks neither month nor day; utc_time_ms does so before it calls.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t mp = month > 2 ? month - 3 : month + 9;
  // (153 * mp + 2) / 5 is the days before the month: 0 for March, 31 for April, 61 for May.
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

namespace {

bool digits(const char* text, int count, unsigned& value) {
  value = 0;
  for (int i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

}  // namespace

bool utc_time_ms(const char* text, std::int64_t& time_ms) {
  unsigned year = 0;
  unsigned month = 0;
  unsigned day = 0;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  unsigned ms = 0;
  // Tested left to right, and a terminator fails every test but the last, so a short text is not
  // read past its end.
  if (!digits(text, 4, year) || text[4] != '-' || !digits(text + 5, 2, month) || text[7] != '-' ||
      !digits(text + 8, 2, day) || text[10] != 'T' || !digits(text + 11, 2, hour) ||
      text[13] != ':' || !digits(text + 14, 2, minute) || text[16] != ':' ||
      !digits(text + 17, 2, second) || text[19] != '.' || !digits(text + 20, 3, ms) ||
      text[23] != 'Z' || text[24] != '\0') {
    return false;
  }
  static constexpr unsigned month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12 || day < 1 || day > month_days[month - 1] ||
      (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  // The day count is 64-bit, which carries the whole sum. 1970-01-02T00:00:01.005Z gives 86400000
  // + 1000 + 5.
  time_ms = ((days_from_civil(year, month, day) * 24 + hour) * 60 + minute) * 60000 +
            std::int64_t{second} * 1000 + ms;
  return true;
}
