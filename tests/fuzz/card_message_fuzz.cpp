// Any bytes as a card message off the site's broker: read, it never
// crashes; a payload it takes is, byte for byte, the card a board would
// write from the fields it read (nothing else gets into the log).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wire/card_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CardMessage card = {};
  const char* payload = reinterpret_cast<const char*>(data);
  if (read_card_message(payload, size, card) != nullptr) {
    return 0;
  }
  char again[card_message_max + 64];
  const int n = std::snprintf(
      again, sizeof again,
      "{\"reader\":\"%s\",\"journal\":\"%s\",\"seq\":%llu,\"facility\":%u,\"card\":%u,"
      "\"time\":\"%s\",\"time_synced\":%s}",
      card.reader, card.journal, static_cast<unsigned long long>(card.seq), card.facility,
      card.card, card.time, card.time_synced ? "true" : "false");
  if (n < 0 || static_cast<std::size_t>(n) != size || std::memcmp(again, payload, size) != 0 ||
      card.seq == 0 || card.seq > seq_max || card.facility > facility_max ||
      card.card > card_number_max) {
    std::abort();
  }
  return 0;
}
