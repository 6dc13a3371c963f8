// The card line written piece by piece, as the program once wrote it: a run
// of fill spaces and a number's digits, each added as one piece through
// output_text. The card line's own single-store path must act exactly like
// these pieces, so the tests and the fuzzer judge it against them.
#pragma once

#include <cstdint>
#include <string>

#include "monitor/output_stream.h"

inline void output_spaces(OutputStream& out, std::uint32_t count) {
  const std::string spaces(count, ' ');
  output_text(out, spaces.data(), count);
}

// Decimal, right-aligned in width; a longer number is written whole.
inline void output_number(OutputStream& out, std::uint32_t value, std::uint32_t width) {
  const std::string digits = std::to_string(value);
  const auto length = static_cast<std::uint32_t>(digits.size());
  if (width > length) {
    output_spaces(out, width - length);
  }
  output_text(out, digits.data(), length);
}
