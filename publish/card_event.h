// One card as the site gets it: the reader's number for it, when its line
// reached the publisher (and whether the board's clock was set then), and
// the two numbers cardmon printed.
#pragma once

#include <cstddef>
#include <cstdint>

struct CardEvent {
  std::uint64_t seq;
  std::int64_t time_ms;  // UTC, milliseconds since 1970
  std::uint32_t facility;
  std::uint32_t card;
  bool synced;  // the clock was synchronised when the card was read
};

// A line of cardmon's, without its line end, is a card only when it is
// exactly as cardmon writes one, "FFF,CCCCC" right-aligned ("  1,   42"),
// with values a 26-bit frame can hold; anything else is the reader's
// status (its diagnostic), never a card.
bool parse_card_line(const char* line, std::size_t length, CardEvent& card);

// "2026-12-23T22:40:01.123Z" and its terminator.
constexpr std::size_t utc_time_size = 25;
void utc_time_text(std::int64_t time_ms, char (&text)[utc_time_size]);

// A journal's id: 32 lowercase hex digits, drawn when the journal is made.
constexpr std::size_t journal_id_size = 33;

// {"reader":"NAME","journal":"ID","seq":42,"facility":123,"card":12345,
// "time":"...","time_synced":true}; NAME is a valid reader name and ID a
// journal's, which need no escaping. The length written.
constexpr std::size_t card_payload_size = 256;
std::size_t card_payload(const char* reader, const char* journal, const CardEvent& card,
                         char (&payload)[card_payload_size]);

// The reader's state as its status topic gives it:
// {"reader":"NAME","journal":"ID","status":"online","after":41,"time":"...",
// "time_synced":true}. AFTER is the last seq given before it (0: none), so
// that a site puts a status among the cards. TEXT is cardmon's line (or
// "online", "offline"), escaped for JSON; a byte that is not ASCII becomes
// '?' (cardmon writes ASCII only). The length written.
constexpr std::size_t status_text_max = 1023;
constexpr std::size_t status_payload_size = 6 * status_text_max + 256;
struct StatusEvent {
  std::uint64_t after;
  std::int64_t time_ms;
  bool synced;
};
std::size_t status_payload(const char* reader, const char* journal, const char* text,
                           std::size_t length, const StatusEvent& status,
                           char (&payload)[status_payload_size]);

// Letters, digits, '-', '_' and '.', 1 to 64 of them, not "." or "..":
// safe in a topic level, a JSON string, a file name and a user name as it
// stands.
constexpr std::size_t reader_name_max = 64;
bool reader_name_valid(const char* name);

// Appends VALUE in decimal (at least WIDTH digits) at TEXT + LENGTH; the
// caller's buffer has room for 20 more.
std::size_t append_decimal(char* text, std::size_t length, std::uint64_t value, int width);
