/*
 * Digits come out lowest first, so they are gathered backwards, zero-padded, then copied in
 * reverse; no terminator is written.
 */
#include "wire/decimal.h"

std::size_t append_decimal(char* text, std::size_t length, std::uint64_t value, int width) {
  char reversed[20];
  int n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n < width) {
    reversed[n++] = '0';
  }
  while (n > 0) {
    text[length++] = reversed[--n];
  }
  return length;
}
