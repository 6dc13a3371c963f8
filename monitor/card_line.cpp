#include "monitor/card_line.h"

void print_card_line(OutputStream& out, const W26Frame& frame) {
  const std::uint32_t facility_code = frame.bytes[0];
  const std::uint32_t card_number = frame.bytes[1] * 256U + frame.bytes[2];
  output_number(out, facility_code, 3);
  output_text(out, ",", 1);
  output_number(out, card_number, 5);
  output_line_end(out);
}
