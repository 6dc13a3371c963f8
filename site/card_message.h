// A card as the site takes it off the broker: the payload a board writes,
// and nothing else. Anything the board would not have written (a field more
// or less, another order, a space, a number with a leading zero, a seq past
// what JSON numbers hold exactly) is refused: the log holds what boards
// wrote, one JSON object per line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "publish/reader_name.h"

// More than any card a board writes (about 220 bytes with a reader name of
// 64), far less than the broker lets through.
constexpr std::size_t card_message_max = 512;
constexpr std::uint64_t card_seq_max = (std::uint64_t{1} << 53) - 1;

struct CardMessage {
  char reader[reader_name_max + 1];
  char journal[33];
  std::uint64_t seq;
  unsigned facility;
  unsigned card;
  char time[25];
  bool time_synced;
};

// nullptr when PAYLOAD (LENGTH bytes, not terminated) is a card exactly as a
// board writes it, CARD then filled in; else what is wrong with it, for a
// person ("its seq", "not one JSON object", ...).
const char* read_card_message(const char* payload, std::size_t length, CardMessage& card);
