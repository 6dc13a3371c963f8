#include "publish/cardmon_line.h"

#include "wire/limits.h"

#include <cstdint>

namespace {

// A field as cardmon writes it: right-aligned in WIDTH places, blanks
// before the digits, no leading zero.
bool field(const char* text, std::size_t width, std::uint32_t& value) {
  std::size_t i = 0;
  while (i < width - 1 && text[i] == ' ') {
    ++i;
  }
  if (i < width - 1 && text[i] == '0') {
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

}  // namespace

bool parse_card_line(const char* line, std::size_t length, CardEvent& card) {
  std::uint32_t facility = 0;
  std::uint32_t number = 0;
  if (length != 9 || line[3] != ',' || !field(line, 3, facility) || !field(line + 4, 5, number) ||
      facility > facility_max || number > card_number_max) {
    return false;
  }
  card.facility = facility;
  card.card = number;
  return true;
}
