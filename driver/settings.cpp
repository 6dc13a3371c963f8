#include "driver/settings.h"

#include <algorithm>
#include <cstring>

#include "driver/system.h"
#include "settings/setting_number.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Empty text is not a number, hence the length test at the end.
bool all_digits(const char* text, std::uint32_t length) {
  for (std::uint32_t i = 0; i < length; ++i) {
    if (!is_digit(text[i])) {
      return false;
    }
  }
  return length > 0;
}

bool parse_item(const char* text, std::uint32_t length, LineSelector* selector) {
  if (length == 0 || length > line_name_max) {
    return false;
  }
  *selector = {};
  std::uint64_t number = 0;
  if (all_digits(text, length)) {
    if (!setting_number(text, length, false, 0xFFFFFFFFU, &number)) {
      return false;
    }
    selector->numbered = true;
    selector->number = static_cast<std::uint32_t>(number);
  }
  selector->length = length;
  std::memcpy(selector->name, text, length);
  selector->name[length] = '\0';
  return true;
}

bool unset(const char* text) { return text == nullptr || *text == '\0'; }

const char* set_or_null(const char* text) { return unset(text) ? nullptr : text; }

constexpr std::uint32_t name_max = 64;  // longer names are compared no further

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Letters to insert, delete or change to turn one name into the other,
// case aside.
std::uint32_t distance(const char* a, std::uint32_t a_length, const char* b) {
  const auto b_length = static_cast<std::uint32_t>(std::strlen(b));
  // One row of the edit-distance table is enough: row[j] is the distance from the letters of a
  // taken so far to the first j letters of b. b must not be longer than name_max, or the row
  // overflows; the names in setting_table are well below it.
  std::uint32_t row[name_max + 1];
  for (std::uint32_t j = 0; j <= b_length; ++j) {
    row[j] = j;
  }
  for (std::uint32_t i = 1; i <= a_length; ++i) {
    // The value up and to the left, saved because row[0] is overwritten next. For "AB" against "B"
    // the row goes from 0,1 to 1,1 and then 2,1: one deletion.
    std::uint32_t diagonal = row[0];
    row[0] = i;
    for (std::uint32_t j = 1; j <= b_length; ++j) {
      const std::uint32_t above = row[j];
      const std::uint32_t change = diagonal + (upper(a[i - 1]) == upper(b[j - 1]) ? 0 : 1);
      // The cheapest of deleting a letter of a, inserting one of b, or changing one into the
      // other, which is free when they match.
      row[j] = std::min({above + 1, row[j - 1] + 1, change});
      diagonal = above;
    }
  }
  return row[b_length];
}

}  // namespace

bool unknown_setting(const char* entry, SettingOwner owner, bool ignore_case, const char** likely) {
  *likely = nullptr;
  const char* prefix = setting_prefix(owner);
  const auto prefix_length = static_cast<std::uint32_t>(std::strlen(prefix));
  std::uint32_t length = 0;
  while (entry[length] != '\0' && entry[length] != '=') {
    ++length;
  }
  if (length < prefix_length || length > name_max) {
    return false;
  }
  for (std::uint32_t i = 0; i < prefix_length; ++i) {
    if (upper(entry[i]) != prefix[i]) {
      return false;
    }
  }
  std::uint32_t best = 4;  // more than three letters off is no likely typo
  for (const Setting& known : setting_table) {
    if (known.owner != owner) {
      continue;
    }
    const char* name = known.name;
    const std::uint32_t d = distance(entry, length, name);
    if (std::strlen(name) == length &&
        (std::memcmp(name, entry, length) == 0 || (ignore_case && d == 0))) {
      return false;
    }
    if (d < best) {
      best = d;
      *likely = name;
    }
  }
  return true;
}

bool read_settings(Settings* settings, const char** why) {
  *settings = {};
  // Device, trace and holder are read before anything can be refused, so they are filled in even
  // when the result is false.
  settings->device = set_or_null(sys::environment("WEXOREADER_DEVICE"));
  settings->trace = set_or_null(sys::environment("WEXOREADER_TRACE"));
  parse_holder(sys::environment("WEXOREADER_NAME"), settings->holder);
  const char* refused = nullptr;
  // After a refusal the later variables are not read and their fields stay zero, without even
  // their defaults. The line settings are therefore usable only while lines_refused is nullptr.
  if (!parse_lines(sys::environment("WEXOREADER_LINES"), &settings->lines, &refused)) {
    settings->refused_setting = "WEXOREADER_LINES";
  } else if (!parse_active(sys::environment("WEXOREADER_ACTIVE"), &settings->lines, &refused)) {
    settings->refused_setting = "WEXOREADER_ACTIVE";
  } else if (!parse_gap(sys::environment("WEXOREADER_FRAME_GAP_MS"), &settings->lines, &refused)) {
    settings->refused_setting = "WEXOREADER_FRAME_GAP_MS";
  } else if (!parse_pulse(sys::environment("WEXOREADER_PULSE_US"), &settings->lines, &refused)) {
    settings->refused_setting = "WEXOREADER_PULSE_US";
  } else if (!parse_interval(sys::environment("WEXOREADER_INTERVAL_US"), &settings->lines,
                             &refused)) {
    settings->refused_setting = "WEXOREADER_INTERVAL_US";
  } else if (!parse_jitter(sys::environment("WEXOREADER_JITTER_US"), &settings->lines, &refused)) {
    settings->refused_setting = "WEXOREADER_JITTER_US";
  }
  settings->lines_refused = refused;
  // A refusal from here on replaces the line setting named in refused_setting, because it is the
  // one that *why describes.
  if (!parse_true_value(sys::environment("WEXOREADER_TRUE"), &settings->true_value, why)) {
    settings->refused_setting = "WEXOREADER_TRUE";
    return false;
  }
  if (settings->device == nullptr) {
    settings->refused_setting = "WEXOREADER_DEVICE";
    *why = "WEXOREADER_DEVICE not set";
    return false;
  }
  return true;
}

void parse_holder(const char* text, char holder[holder_max + 1]) {
  const char* name = unset(text) ? setting("WEXOREADER_NAME").default_text : text;
  std::uint32_t n = 0;
  while (n < holder_max && name[n] != '\0') {
    holder[n] = name[n];
    ++n;
  }
  holder[n] = '\0';
}

bool parse_true_value(const char* text, std::uint32_t* value, const char** why) {
  constexpr const Setting& entry = setting("WEXOREADER_TRUE");
  if (unset(text)) {
    *value = static_cast<std::uint32_t>(entry.default_min);
    return true;
  }
  std::uint64_t number = 0;
  if (!setting_number(text, std::strlen(text), true, entry.max, &number) || number < entry.min) {
    *why = "WEXOREADER_TRUE must be a non-zero 32-bit number";
    return false;
  }
  *value = static_cast<std::uint32_t>(number);
  return true;
}

bool parse_lines(const char* text, LineSettings* settings, const char** why) {
  if (unset(text)) {
    text = setting("WEXOREADER_LINES").default_text;
  }
  const char* comma = std::strchr(text, ',');
  const std::size_t total = std::strlen(text);
  if (comma == nullptr || std::strchr(comma + 1, ',') != nullptr || total > 2 * line_name_max + 1) {
    *why = "WEXOREADER_LINES must be two lines, D0 first, separated by a comma";
    return false;
  }
  const auto first = static_cast<std::uint32_t>(comma - text);
  const auto second = static_cast<std::uint32_t>(total) - first - 1;
  if (!parse_item(text, first, &settings->line[0]) ||
      !parse_item(comma + 1, second, &settings->line[1])) {
    *why = "WEXOREADER_LINES: each line is an offset or a name of 1 to 63 characters";
    return false;
  }
  const LineSelector& a = settings->line[0];
  const LineSelector& b = settings->line[1];
  if (a.numbered == b.numbered &&
      (a.numbered ? a.number == b.number : std::strcmp(a.name, b.name) == 0)) {
    *why = "WEXOREADER_LINES names the same line twice";
    return false;
  }
  return true;
}

bool parse_active(const char* text, LineSettings* settings, const char** why) {
  // The words are matched exactly, in small letters; "LOW" is refused.
  if (unset(text) || std::strcmp(text, "low") == 0) {
    settings->active_high = false;
    return true;
  }
  if (std::strcmp(text, "high") == 0) {
    settings->active_high = true;
    return true;
  }
  *why = "WEXOREADER_ACTIVE must be low or high";
  return false;
}

bool parse_gap(const char* text, LineSettings* settings, const char** why) {
  constexpr const Setting& entry = setting("WEXOREADER_FRAME_GAP_MS");
  if (unset(text)) {
    settings->gap_ms = static_cast<std::uint32_t>(entry.default_min);
    return true;
  }
  std::uint64_t value = 0;
  if (!setting_number(text, std::strlen(text), false, entry.max, &value) || value < entry.min) {
    *why = "WEXOREADER_FRAME_GAP_MS must be a whole number of milliseconds from 1 to 1000";
    return false;
  }
  settings->gap_ms = static_cast<std::uint32_t>(value);
  return true;
}

namespace {

// "MIN-MAX", whole microseconds within the entry's bounds, MIN no more
// than MAX.
bool parse_range(const char* text, const Setting& entry, std::uint64_t* min_ns,
                 std::uint64_t* max_ns) {
  const char* dash = std::strchr(text, '-');
  if (dash == nullptr) {
    return false;
  }
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  if (!setting_number(text, static_cast<std::size_t>(dash - text), false, entry.max, &low) ||
      !setting_number(dash + 1, std::strlen(dash + 1), false, entry.max, &high) ||
      low < entry.min || low > high) {
    return false;
  }
  *min_ns = low * 1000U;
  *max_ns = high * 1000U;
  return true;
}

// A window setting: the entry's default when unset, else MIN-MAX; why
// names it.
bool parse_window(const char* text, const Setting& entry, std::uint64_t* min_ns,
                  std::uint64_t* max_ns, const char* refusal, const char** why) {
  if (unset(text)) {
    *min_ns = entry.default_min * 1000U;
    *max_ns = entry.default_max * 1000U;
    return true;
  }
  if (!parse_range(text, entry, min_ns, max_ns)) {
    *why = refusal;
    return false;
  }
  return true;
}

}  // namespace

bool parse_pulse(const char* text, LineSettings* settings, const char** why) {
  return parse_window(text, setting("WEXOREADER_PULSE_US"), &settings->timing.pulse_min,
                      &settings->timing.pulse_max,
                      "WEXOREADER_PULSE_US must be MIN-MAX, whole microseconds from 1 to 1000000",
                      why);
}

bool parse_interval(const char* text, LineSettings* settings, const char** why) {
  return parse_window(
      text, setting("WEXOREADER_INTERVAL_US"), &settings->timing.interval_min,
      &settings->timing.interval_max,
      "WEXOREADER_INTERVAL_US must be MIN-MAX, whole microseconds from 1 to 1000000", why);
}

bool parse_jitter(const char* text, LineSettings* settings, const char** why) {
  constexpr const Setting& entry = setting("WEXOREADER_JITTER_US");
  if (unset(text)) {
    settings->timing.jitter = entry.default_min * 1000U;
    return true;
  }
  std::uint64_t value = 0;
  if (!setting_number(text, std::strlen(text), false, entry.max, &value)) {
    *why = "WEXOREADER_JITTER_US must be whole microseconds from 0 to 1000000";
    return false;
  }
  settings->timing.jitter = value * 1000U;
  return true;
}

bool selects(const LineSelector& selector, std::uint32_t number, const char* name,
             std::uint32_t length) {
  // A numbered selector ignores the line's name altogether.
  if (selector.numbered) {
    return selector.number == number;
  }
  // Lengths are compared first, so "D1" does not select "D10" and the name given needs no
  // terminator.
  return selector.length == length && std::memcmp(selector.name, name, length) == 0;
}
