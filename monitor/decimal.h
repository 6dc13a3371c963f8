// Decimal digits for the output's number fields, two digits a step: half the
// divisions of the digit-at-a-time way, on the path of every card line.
#pragma once

#include <cstdint>

struct DigitPairs {
  char text[200];  // "00" to "99"
};

constexpr DigitPairs make_digit_pairs() {
  DigitPairs pairs = {};
  for (int i = 0; i < 100; ++i) {
    pairs.text[2 * i] = static_cast<char>('0' + i / 10);
    pairs.text[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}

inline constexpr DigitPairs digit_pairs = make_digit_pairs();

// Writes value so that its last digit is just before end; returns a pointer
// to its first digit.
inline char* digits_before(char* end, std::uint32_t value) {
  while (value >= 100) {
    const std::uint32_t pair = value % 100 * 2;
    value /= 100;
    end -= 2;
    end[0] = digit_pairs.text[pair];
    end[1] = digit_pairs.text[pair + 1];
  }
  if (value >= 10) {
    end -= 2;
    end[0] = digit_pairs.text[value * 2];
    end[1] = digit_pairs.text[value * 2 + 1];
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}
