// One card as the site gets it: the reader's number for it, when its line
// reached the publisher, and the two numbers cardmon printed.
#pragma once

#include <cstddef>
#include <cstdint>

struct CardEvent {
  std::uint64_t seq;
  std::int64_t time_ms;  // UTC, milliseconds since 1970
  std::uint32_t facility;
  std::uint32_t card;
};

// A line of cardmon's, without its line end, is a card only when it is
// exactly as cardmon writes one, "FFF,CCCCC" right-aligned ("  1,   42"),
// with values a 26-bit frame can hold; anything else is the reader's
// status (its diagnostic), never a card.
bool parse_card_line(const char* line, std::size_t length, CardEvent& card);

// "2026-12-23T22:40:01.123Z" and its terminator.
constexpr std::size_t utc_time_size = 25;
void utc_time_text(std::int64_t time_ms, char (&text)[utc_time_size]);

// {"reader":"NAME","seq":42,"facility":123,"card":12345,"time":"..."}; NAME
// is a valid reader name, which needs no escaping. The length written.
constexpr std::size_t card_payload_size = 192;
std::size_t card_payload(const char* reader, const CardEvent& card,
                         char (&payload)[card_payload_size]);

// Letters, digits, '-', '_' and '.', 1 to 64 of them, not "." or "..":
// safe in a topic level, a JSON string, a file name and a user name as it
// stands.
constexpr std::size_t reader_name_max = 64;
bool reader_name_valid(const char* name);

// Appends VALUE in decimal (at least WIDTH digits) at TEXT + LENGTH; the
// caller's buffer has room for 20 more.
std::size_t append_decimal(char* text, std::size_t length, std::uint64_t value, int width);
