/*
 * Turns the command line into a QuerySettings, or into a message saying what is wrong with it. The
 * arguments are taken in order: the store, what to show, then the options; what to show is settled
 * first because it decides which options are allowed. --from and --to are kept as text until the
 * options are through, then read with the final --utc. The strings in the settings point into argv
 * and are not copied, so argv must outlive them.
 */
#include "query/query_settings.h"

#include <time.h>

#include <cstring>
#include <initializer_list>

#include "daemon/format_text.h"
#include "daemon/program.h"
#include "settings/setting_number.h"
#include "wire/reader_name.h"
#include "wire/utc_time.h"

namespace {

// Takes exactly COUNT digits. The end of the string is no digit, so a short text stops here and is
// not read past. On failure AT is left where it stopped, and the callers give up.
bool digits(const char*& at, int count, unsigned& value) {
  value = 0;
  for (int i = 0; i < count; ++i, ++at) {
    if (*at < '0' || *at > '9') {
      return false;
    }
    value = value * 10 + static_cast<unsigned>(*at - '0');
  }
  return true;
}

// -30m, -2h, -7d: before NOW_MS.
bool relative(const char* text, std::int64_t now_ms, std::int64_t& time_ms) {
  const std::size_t length = std::strlen(text);
  // The shortest is a sign, one digit and a unit, as in -5m.
  if (length < 3 || text[0] != '-') {
    return false;
  }
  std::int64_t unit = 0;
  switch (text[length - 1]) {
    case 's':
      unit = 1000;
      break;
    case 'm':
      unit = 60000;
      break;
    case 'h':
      unit = 3600000;
      break;
    case 'd':
      unit = 86400000;
      break;
    // No unit is not an error yet: query_time goes on to try the text as a date.
    default:
      return false;
  }
  std::uint64_t count = 0;
  // (At most a hundred years: no product leaves 64 bits.)
  if (!setting_number(text + 1, length - 2, false, 36600ULL * 86400, &count)) {
    return false;
  }
  // The limit is on the count, whatever the unit: even 3162240000 days is about 2.7e17 ms. -30m
  // takes 30 * 60000 = 1800000 ms off NOW_MS.
  time_ms = now_ms - static_cast<std::int64_t>(count) * unit;
  return true;
}

}  // namespace

namespace {

// The character C at AT, stepped over; false when another is there.
bool sign_of(const char*& at, char c) {
  if (*at != c) {
    return false;
  }
  ++at;
  return true;
}

struct WallTime {
  unsigned year, month, day, hour, minute, second, ms;
};

// A date and its time of day at AT, as far as it goes (AT then after it):
// false when it is none.
bool wall_time(const char*& at, WallTime& t) {
  // Parts that are not given stay zero, so a bare date is midnight.
  t = WallTime{};
  if (!digits(at, 4, t.year) || !sign_of(at, '-') || !digits(at, 2, t.month) || !sign_of(at, '-') ||
      !digits(at, 2, t.day)) {
    return false;
  }
  // sign_of leaves AT alone when it does not match, so alternatives can be tried in turn. Seconds
  // need minutes before them, and a fraction needs seconds before it and exactly three digits.
  if (sign_of(at, 'T') || sign_of(at, ' ')) {
    if (!digits(at, 2, t.hour) || !sign_of(at, ':') || !digits(at, 2, t.minute)) {
      return false;
    }
    if (sign_of(at, ':')) {
      if (!digits(at, 2, t.second)) {
        return false;
      }
      if (sign_of(at, '.') && !digits(at, 3, t.ms)) {
        return false;
      }
    }
  }
  static constexpr unsigned month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  // The month is checked before it indexes month_days. The table gives February 29 days and the
  // leap test takes the last one away in other years: 2000-02-29 passes, 2100-02-29 does not, as
  // 2100 divides by 100 but not by 400.
  return t.year >= 1970 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= month_days[t.month - 1] && (t.month != 2 || t.day != 29 || leap) &&
         t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}

// T in the local time zone, as the zone has it on that day.
bool local_time(const WallTime& t, std::int64_t& time_ms) {
  struct tm local = {};
  // struct tm counts years from 1900 and months from 0: 2027-01 is 127 and 0.
  local.tm_year = static_cast<int>(t.year) - 1900;
  local.tm_mon = static_cast<int>(t.month) - 1;
  local.tm_mday = static_cast<int>(t.day);
  local.tm_hour = static_cast<int>(t.hour);
  local.tm_min = static_cast<int>(t.minute);
  local.tm_sec = static_cast<int>(t.second);
  // -1 leaves it to mktime whether daylight saving holds on that day; 0 would put a summer time an
  // hour off in a zone that has it.
  local.tm_isdst = -1;
  const time_t seconds = mktime(&local);
  if (seconds == static_cast<time_t>(-1)) {
    return false;
  }
  time_ms = static_cast<std::int64_t>(seconds) * 1000 + t.ms;
  return true;
}

}  // namespace

// A zone written in TEXT is looked at before UTC is, so it wins over --utc; the local zone is the
// last resort.
bool query_time(const char* text, std::int64_t now_ms, bool utc, std::int64_t& time_ms) {
  if (std::strcmp(text, "now") == 0) {
    time_ms = now_ms;
    return true;
  }
  if (relative(text, now_ms, time_ms)) {
    return true;
  }
  const char* at = text;
  WallTime t = {};
  if (!wall_time(at, t)) {
    return false;
  }
  // The wall time as if it were UTC: 1970-01-02T01:30 is (1 * 24 + 1) * 60 + 30 = 1530 minutes,
  // 91800000 ms.
  const std::int64_t wall =
      ((days_from_civil(t.year, t.month, t.day) * 24 + t.hour) * 60 + t.minute) * 60000 +
      std::int64_t{t.second} * 1000 + t.ms;
  if (*at == 'Z' && at[1] == '\0') {
    time_ms = wall;
    return true;
  }
  if ((*at == '+' || *at == '-') && at[1] != '\0') {
    const int sign = *at == '+' ? 1 : -1;
    ++at;
    unsigned hours = 0;
    unsigned minutes = 0;
    if (!digits(at, 2, hours) || !sign_of(at, ':') || !digits(at, 2, minutes) || *at != '\0' ||
        hours > 14 || minutes > 59) {
      return false;
    }
    // Clocks east of UTC are ahead of it, so the offset is taken off: 09:00+01:00 is 08:00 UTC.
    time_ms = wall - sign * (std::int64_t{hours} * 60 + minutes) * 60000;
    return true;
  }
  if (*at != '\0') {
    return false;
  }
  if (utc) {
    time_ms = wall;
    return true;
  }
  return local_time(t, time_ms);
}

// The text is cut at its first comma, and a second one is refused, being no digit. FACILITY and
// NUMBER are written only when both halves are good.
bool query_card(const char* text, unsigned& facility, unsigned& number) {
  const char* comma = std::strchr(text, ',');
  std::uint64_t f = 0;
  std::uint64_t n = 0;
  if (comma == nullptr ||
      !setting_number(text, static_cast<std::size_t>(comma - text), false, facility_max, &f) ||
      !setting_number(comma + 1, std::strlen(comma + 1), false, card_number_max, &n)) {
    return false;
  }
  facility = static_cast<unsigned>(f);
  number = static_cast<unsigned>(n);
  return true;
}

bool query_kind(const char* kind) {
  for (const char* k : {"lost", "late", "refused", "conflict", "retired"}) {
    if (std::strcmp(kind, k) == 0) {
      return true;
    }
  }
  return false;
}

namespace {

// What to show, ARGV[2] (with its card at ARGV[3]): the next argument's
// place, or 0 with why.
int read_what(int argc, char** argv, QuerySettings& settings, char* error, std::size_t error_size) {
  const char* what = argv[2];
  if (std::strcmp(what, "readers") == 0) {
    settings.what = QueryWhat::readers;
  } else if (std::strcmp(what, "cards") == 0) {
    settings.what = QueryWhat::cards;
  } else if (std::strcmp(what, "events") == 0) {
    settings.what = QueryWhat::events;
  } else if (std::strcmp(what, "card") == 0) {
    settings.what = QueryWhat::card;
    // A missing card is read as empty text, which has no comma and so gets the same message as a
    // bad one.
    const char* card = argc > 3 ? argv[3] : "";
    if (!query_card(card, settings.facility, settings.number)) {
      format_text(error, error_size,
                  "card wants FACILITY,NUMBER as cardmon prints it (0-%u,0-%u), not \"%.100s\"",
                  facility_max, card_number_max, card);
      return 0;
    }
    return 4;
  } else {
    format_text(error, error_size,
                "%.100s is not what cardmon-query shows: readers, cards, card or events", what);
    return 0;
  }
  return 3;
}

// Option NAME with VALUE into SETTINGS (the times as given, into FROM and
// TO); false with why.
bool take_option(const char* name, const char* value, QuerySettings& settings, const char*& from,
                 const char*& to, char* error, std::size_t error_size) {
  // The readers question takes no filter: --reader, --from and --to then fall through to the last
  // branch and are refused, as --kind is for anything but events.
  const bool rows = settings.what != QueryWhat::readers;
  if (std::strcmp(name, "--reader") == 0 && rows) {
    if (!reader_name_valid(value)) {
      format_text(error, error_size,
                  "--reader %.100s is not a reader's name (1 to 64 letters, digits, '-', '_' "
                  "or '.')",
                  value);
      return false;
    }
    settings.reader = value;
  } else if (std::strcmp(name, "--from") == 0 && rows) {
    from = value;
  } else if (std::strcmp(name, "--to") == 0 && rows) {
    to = value;
  } else if (std::strcmp(name, "--kind") == 0 && settings.what == QueryWhat::events) {
    if (!query_kind(value)) {
      format_text(error, error_size,
                  "--kind %.100s is not a kind of event: lost, late, refused, conflict or "
                  "retired",
                  value);
      return false;
    }
    settings.kind = value;
  } else if (std::strcmp(name, "--format") == 0) {
    if (std::strcmp(value, "text") == 0) {
      settings.form = QueryForm::text;
    } else if (std::strcmp(value, "csv") == 0) {
      settings.form = QueryForm::csv;
    } else if (std::strcmp(value, "jsonl") == 0) {
      settings.form = QueryForm::json_lines;
    } else {
      format_text(error, error_size, "--format %.100s is not text, csv or jsonl", value);
      return false;
    }
  } else {
    format_text(error, error_size, "%.100s is no option of this question (cardmon-query --help)",
                name);
    return false;
  }
  return true;
}

}  // namespace

bool read_query_settings(int argc, char** argv, std::int64_t now_ms, QuerySettings& settings,
                         char* error, std::size_t error_size) {
  const FirstWord first = first_word(argc, argv);
  settings.help = first == FirstWord::help;
  settings.version = first == FirstWord::version;
  if (settings.help || settings.version) {
    return true;
  }
  if (first == FirstWord::none || argc < 3) {
    format_text(error, error_size,
                "the store comes first, then what to show: readers, cards, card or events "
                "(cardmon-query --help)");
    return false;
  }
  settings.store = argv[1];
  int i = read_what(argc, argv, settings, error, error_size);
  if (i == 0) {
    return false;
  }
  const char* from = nullptr;
  const char* to = nullptr;
  for (; i < argc; ++i) {
    // --utc is the one option without a value; the others take the next argument with them.
    if (std::strcmp(argv[i], "--utc") == 0) {
      settings.utc = true;
      continue;
    }
    if (i + 1 >= argc) {
      format_text(error, error_size, "%.100s wants a value (cardmon-query --help)", argv[i]);
      return false;
    }
    if (!take_option(argv[i], argv[i + 1], settings, from, to, error, error_size)) {
      return false;
    }
    ++i;
  }
  // (The times after the options: --utc may come after them.)
  const char* const times[] = {from, to};
  std::int64_t* const fields[] = {&settings.from_ms, &settings.to_ms};
  const char* const names[] = {"--from", "--to"};
  for (int t = 0; t < 2; ++t) {
    // An option not given leaves its field at INT64_MIN or INT64_MAX, which is no bound on that
    // side.
    if (times[t] != nullptr && !query_time(times[t], now_ms, settings.utc, *fields[t])) {
      format_text(error, error_size,
                  "%s %.100s is not a time: now, -30m, -2h, -7d, 2027-01-01, 2027-01-01T08:30, "
                  "2027-01-01T08:30:15, each with Z or +01:00 for another zone than %s",
                  names[t], times[t], settings.utc ? "UTC" : "the local one");
      return false;
    }
  }
  // --to is itself outside the range, so equal ends hold nothing and are refused too.
  if (settings.from_ms >= settings.to_ms) {
    format_text(error, error_size, "--from is not before --to: nothing is between them");
    return false;
  }
  return true;
}
