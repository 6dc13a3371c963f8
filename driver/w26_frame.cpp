/*
 * Parity bits sit on either side of the 24 data bits, so w26_unpack recovers what w26_pack was
 * given, cut to 8 and 16 bits.
 */
#include "driver/w26_frame.h"

bool w26_unpack(std::uint32_t bits, unsigned char frame[3]) {
  // Bit 1 makes bits 1-13 even; bit 26 makes bits 14-26 odd.
  if (__builtin_popcount(bits >> 13 & 0x1FFFU) % 2 != 0 ||
      __builtin_popcount(bits & 0x1FFFU) % 2 != 1) {
    return false;
  }
  const std::uint32_t data = bits >> 1 & 0xFFFFFFU;
  frame[0] = static_cast<unsigned char>(data >> 16);
  frame[1] = static_cast<unsigned char>(data >> 8);
  frame[2] = static_cast<unsigned char>(data);
  return true;
}

std::uint32_t w26_pack(std::uint32_t facility_code, std::uint32_t card_number) {
  std::uint32_t bits = ((facility_code & 0xFFU) << 16 | (card_number & 0xFFFFU)) << 1;
  // Facility 1 and card 1 give 0x20002; its upper half has one set bit, so the result is
  // 0x2020002.
  if (__builtin_popcount(bits >> 13) % 2 != 0) {
    bits |= 1U << 25;
  }
  if (__builtin_popcount(bits & 0x1FFFU) % 2 == 0) {
    bits |= 1U;
  }
  return bits;
}
