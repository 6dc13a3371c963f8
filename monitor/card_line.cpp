#include "monitor/card_line.h"

#include <cstring>

#include "monitor/decimal.h"

void print_card_line(OutputStream& out, const W26Frame& frame) {
  const std::uint32_t facility_code = frame.bytes[0];
  const std::uint32_t card_number = frame.bytes[1] * 256U + frame.bytes[2];
  // Both values always fit their fields (at most 255 and 65535), so the
  // line's layout is fixed: a template with the digits written in.
  constexpr std::uint32_t fields = 9;  // "FFF,CCCCC"
  if (char* line = output_room(out, fields)) {
    std::memcpy(line, "   ,     ", fields);
    digits_before(line + 3, facility_code);
    digits_before(line + fields, card_number);
    output_commit(out, fields);
  } else {
    output_number(out, facility_code, 3);
    output_text(out, ",", 1);
    output_number(out, card_number, 5);
  }
  output_line_end(out);
}
