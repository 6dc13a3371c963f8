// The standard 26-bit Wiegand frame: even parity, facility code, card
// number, odd parity, in wire order.
#pragma once

#include <cstdint>

constexpr std::uint32_t w26_bits = 26;

// bits holds a 26-bit frame, wire bit 1 the most significant. True when both
// parity bits hold; frame then gets facility code, card number high, low.
bool w26_unpack(std::uint32_t bits, unsigned char frame[3]);

// The 26 bits, with both parity bits, for a facility code and card number.
std::uint32_t w26_pack(std::uint32_t facility_code, std::uint32_t card_number);
