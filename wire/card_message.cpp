/*
 * Reads a payload from left to right with a single cursor, matching the fixed text between the
 * values byte for byte. The first mismatch ends the reading with a phrase for the field at fault.
 * The card is filled along the way, so it is whole only when nullptr comes back.
 */
#include "wire/card_message.h"

#include <cstring>

#include "wire/payload_reader.h"
#include "wire/reader_name.h"

const char* read_card_message(const char* payload, std::size_t length, CardMessage& card) {
  if (length > card_message_max) {
    return "larger than any card";
  }
  PayloadReader in{payload, payload + length};
  if (!payload_take(in, "{\"reader\":\"")) {
    return "not one JSON object of a card's fields, as a board writes them";
  }
  if (!payload_string(in, payload_name_char, reader_name_max, card.reader) ||
      !reader_name_valid(card.reader) || !payload_take(in, "\",\"journal\":\"")) {
    return "its reader";
  }
  // The id's length is checked apart, so a shorter one is refused.
  if (!payload_string(in, payload_hex_char, journal_id_length, card.journal) ||
      std::strlen(card.journal) != journal_id_length || !payload_take(in, "\",\"seq\":")) {
    return "its journal";
  }
  std::uint64_t value = 0;
  // A seq of 0 is refused, while facility and card may be 0.
  if (!payload_number(in, seq_max, value) || value == 0 || !payload_take(in, ",\"facility\":")) {
    return "its seq";
  }
  card.seq = value;
  if (!payload_number(in, facility_max, value) || !payload_take(in, ",\"card\":")) {
    return "its facility";
  }
  card.facility = static_cast<unsigned>(value);
  if (!payload_number(in, card_number_max, value) || !payload_take(in, ",\"time\":\"")) {
    return "its card";
  }
  card.card = static_cast<unsigned>(value);
  if (const char* wrong = payload_time_tail(in, card.time, card.time_synced)) {
    return wrong;
  }
  // Even a line end after the object is refused.
  if (in.at != in.end) {
    return "more after the card's fields";
  }
  return nullptr;
}
