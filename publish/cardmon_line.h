// Which of cardmon's lines are cards.
#pragma once

#include <cstddef>

#include "wire/card_event.h"

// A line of cardmon's, without its line end, is a card only when it is
// exactly as cardmon writes one, "FFF,CCCCC" right-aligned ("  1,   42"),
// with values a 26-bit frame can hold; anything else is the reader's
// status (its diagnostic), never a card.
bool parse_card_line(const char* line, std::size_t length, CardEvent& card);
