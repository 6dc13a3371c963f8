// A reader's status as the site takes it off the broker: the payload a
// board writes on cardmon/NAME/status, and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "publish/reader_name.h"

// The longest a board writes: a diagnostic of 1023 characters, each
// escaped at most as \u00XX, and the other fields.
constexpr std::size_t status_message_max = 6 * 1023 + 256;

struct StatusMessage {
  char reader[reader_name_max + 1];
  char journal[33];
  // The status as the payload has it (JSON-escaped), in the payload.
  const char* text;
  std::size_t text_length;
  std::uint64_t after;  // the last seq before it: its place among the cards
  char time[25];
  bool time_synced;
};

// nullptr when PAYLOAD (LENGTH bytes) is a status exactly as a board writes
// it, STATUS then filled in; else what is wrong with it, for a person.
const char* read_status_message(const char* payload, std::size_t length, StatusMessage& status);
