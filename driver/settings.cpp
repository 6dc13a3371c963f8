#include "driver/settings.h"

#include <cstring>

namespace {

bool all_digits(const char* text, std::uint32_t length) {
  for (std::uint32_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
  }
  return length > 0;
}

// Decimal digits without sign; false past limit.
bool decimal(const char* text, std::uint32_t length, std::uint64_t limit, std::uint64_t* value) {
  if (!all_digits(text, length)) {
    return false;
  }
  std::uint64_t v = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (v > limit) {
      return false;
    }
  }
  *value = v;
  return true;
}

bool parse_item(const char* text, std::uint32_t length, LineSelector* selector) {
  if (length == 0 || length > line_name_max) {
    return false;
  }
  *selector = {};
  std::uint64_t number = 0;
  if (all_digits(text, length)) {
    if (!decimal(text, length, 0xFFFFFFFFU, &number)) {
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

}  // namespace

bool parse_lines(const char* text, LineSettings* settings, const char** why) {
  if (unset(text)) {
    text = "D0,D1";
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
  if (unset(text)) {
    settings->gap_ms = 25;
    return true;
  }
  const std::size_t length = std::strlen(text);
  std::uint64_t value = 0;
  if (length > 16 || !decimal(text, static_cast<std::uint32_t>(length), 1000, &value) ||
      value < 1) {
    *why = "WEXOREADER_FRAME_GAP_MS must be a whole number of milliseconds from 1 to 1000";
    return false;
  }
  settings->gap_ms = static_cast<std::uint32_t>(value);
  return true;
}

bool selects(const LineSelector& selector, std::uint32_t number, const char* name,
             std::uint32_t length) {
  if (selector.numbered) {
    return selector.number == number;
  }
  return selector.length == length && std::memcmp(selector.name, name, length) == 0;
}
