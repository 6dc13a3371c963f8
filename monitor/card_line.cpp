#include "monitor/card_line.h"

#include <cstring>

#include "monitor/decimal.h"

namespace {

constexpr std::uint32_t line_size = 11;  // "FFF,CCCCC\r\n"

// "  0," to "255,": every facility code's field with its comma, so that the
// first part of the line is one copy.
struct FacilityFields {
  char text[256][4];
};

constexpr FacilityFields make_facility_fields() {
  FacilityFields fields = {};
  for (int code = 0; code < 256; ++code) {
    char* f = fields.text[code];
    f[0] = code >= 100 ? static_cast<char>('0' + code / 100) : ' ';
    f[1] = code >= 10 ? static_cast<char>('0' + code / 10 % 10) : ' ';
    f[2] = static_cast<char>('0' + code % 10);
    f[3] = ',';
  }
  return fields;
}

constexpr FacilityFields facility_fields = make_facility_fields();

// The card number's five places (it is at most 65535): all five digits,
// then the leading zeros, all but the last digit, made spaces.
void write_card_number(char* field, std::uint32_t value) {
  const std::uint32_t low = value % 10000;
  field[0] = static_cast<char>('0' + value / 10000);
  std::memcpy(field + 1, digit_pairs.text + std::size_t{2} * (low / 100), 2);
  std::memcpy(field + 3, digit_pairs.text + std::size_t{2} * (low % 100), 2);
  if (value >= 10000) {
    return;
  }
  field[0] = ' ';
  if (value >= 1000) {
    return;
  }
  field[1] = ' ';
  if (value >= 100) {
    return;
  }
  field[2] = ' ';
  if (value >= 10) {
    return;
  }
  field[3] = ' ';
}

std::uint32_t leading_spaces(const char* field, std::uint32_t width) {
  std::uint32_t n = 0;
  while (n < width && field[n] == ' ') {
    ++n;
  }
  return n;
}

}  // namespace

void print_card_line(OutputStream& out, const W26Frame& frame) {
  const std::uint32_t facility_code = frame.bytes[0];
  const std::uint32_t card_number = frame.bytes[1] * 256U + frame.bytes[2];
  // Both values always fit their fields (at most 255 and 65535), so the
  // line's layout is fixed.
  char line[line_size];
  std::memcpy(line, facility_fields.text[facility_code], 4);
  write_card_number(line + 4, card_number);
  line[9] = '\r';
  line[10] = '\n';
  if (char* room = output_room(out, line_size)) {
    std::memcpy(room, line, line_size);
    output_commit(out, line_size);
  } else {
    // Near the buffer's end, the pieces the line is made of: fill, digits,
    // comma, fill, digits, line end (bit i set: a piece ends after byte i).
    const std::uint32_t facility_fill = leading_spaces(line, 3);
    const std::uint32_t card_fill = leading_spaces(line + 4, 5);
    std::uint32_t ends = 1U << 2 | 1U << 3 | 1U << 8 | 1U << 10;
    if (facility_fill > 0) {
      ends |= 1U << (facility_fill - 1);
    }
    if (card_fill > 0) {
      ends |= 1U << (3 + card_fill);
    }
    output_pieces(out, line, line_size, ends);
  }
  output_line_written(out);
}
