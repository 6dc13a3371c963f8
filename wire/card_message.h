// A card as the site takes it off the broker: the payload a board writes,
// and nothing else. Anything the board would not have written (a field more
// or less, another order, a space, a number with a leading zero, a seq past
// what JSON numbers hold exactly) is refused: the log holds what boards
// wrote, one JSON object per line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/limits.h"

struct CardMessage {
  char reader[reader_name_max + 1];
  char journal[journal_id_size];
  std::uint64_t seq;
  unsigned facility;
  unsigned card;
  char time[utc_time_size];
  bool time_synced;
};

// nullptr when PAYLOAD (LENGTH bytes, not terminated) is a card exactly as a
// board writes it, CARD then filled in; else what is wrong with it, for a
// person ("its seq", "not one JSON object", ...).
const char* read_card_message(const char* payload, std::size_t length, CardMessage& card);
