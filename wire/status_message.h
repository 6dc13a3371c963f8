// A reader's status as the site takes it off the broker: the payload a
// board writes on cardmon/NAME/status, and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/limits.h"

struct StatusMessage {
  char reader[reader_name_max + 1];
  char journal[journal_id_size];
  // The status as the payload has it (JSON-escaped), in the payload.
  const char* text;
  std::size_t text_length;
  std::uint64_t after;  // the last seq before it: its place among the cards
  std::uint64_t link;   // 0: a board that says none
  std::uint64_t said;
  bool will;
  char time[utc_time_size];
  bool time_synced;
};

// nullptr when PAYLOAD (LENGTH bytes) is a status exactly as a board writes
// it, STATUS then filled in; else what is wrong with it, for a person.
const char* read_status_message(const char* payload, std::size_t length, StatusMessage& status);

// STATUS's text read back to its characters (a board escapes control
// characters and quotes; the rest pass as UTF-8) into INTO, cut to SIZE:
// its length.
std::size_t status_text_read(const StatusMessage& status, char* into, std::size_t size);
