// Payloads as a board writes them, for the tests of what reads them: two
// journals' ids, a card's text with a field chosen, and a status made by
// the board's own writer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "wire/payload.h"
#include "wire/status_event.h"

inline const char* const j1 = "00112233445566778899aabbccddeeff";
inline const char* const j2 = "ffeeddccbbaa99887766554433221100";

// A card of journal j1, a field as given (written out, not by the writer:
// so that a malformed one can be made).
inline std::string card(const std::string& seq, const std::string& facility = "1",
                        const std::string& time = "2026-12-24T00:00:00.000Z",
                        const std::string& reader = "door1") {
  return "{\"reader\":\"" + reader + "\",\"journal\":\"" + j1 + "\",\"seq\":" + seq +
         ",\"facility\":" + facility + ",\"card\":7,\"time\":\"" + time +
         "\",\"time_synced\":true}";
}

// A status of door1 as a board's publisher writes it: said on a link (the
// SAID-th there, or its will), or with no link as a board from before links.
struct StatusOf {
  std::uint64_t after;
  std::int64_t time_ms;
  std::uint64_t link = 0;
  std::uint64_t said = 0;
  bool will = false;
  bool synced = true;
  const char* journal = j1;
};
inline std::string board_status(const char* text, const StatusOf& of) {
  char payload[status_payload_size];
  const StatusEvent event = {of.after, of.time_ms, of.synced, of.link, of.said, of.will};
  return {payload, status_payload("door1", of.journal, text, std::strlen(text), event, payload)};
}
inline std::string board_status(const char* text, std::uint64_t after, std::int64_t time_ms,
                                const char* journal = j1) {
  return board_status(text, StatusOf{.after = after, .time_ms = time_ms, .journal = journal});
}
