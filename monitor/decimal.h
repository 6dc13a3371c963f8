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
