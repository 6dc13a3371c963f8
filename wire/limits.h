// The bounds of what a board writes and a site takes: one table, so that
// the writer, the readers and the buffers agree on every size.
#pragma once

#include <cstddef>
#include <cstdint>

// A reader's name: 1 to 64 letters, digits, '-', '_' or '.'.
constexpr std::size_t reader_name_max = 64;
// A journal's id: 32 lowercase hex digits, and its terminator.
constexpr std::size_t journal_id_length = 32;
constexpr std::size_t journal_id_size = journal_id_length + 1;
// "2026-12-23T22:40:01.123Z" and its terminator.
constexpr std::size_t utc_time_size = 25;
// A card's numbers: what a 26-bit frame holds.
constexpr std::uint32_t facility_max = 255;
constexpr std::uint32_t card_number_max = 65535;
// A card's seq, 1 up, and a status's after: what a JSON number holds
// exactly (2^53 - 1).
constexpr std::uint64_t seq_max = (std::uint64_t{1} << 53) - 1;
// A status's text: cardmon's diagnostic line, at most this long.
constexpr std::size_t status_text_max = 1023;
// The payloads a board writes: a card (about 220 bytes with a reader name
// of 64) and a status (its text, each byte escaped at most as \u00XX, and
// the other fields: at most 266 bytes), each with its terminator.
constexpr std::size_t card_payload_size = 256;
constexpr std::size_t status_payload_size = 6 * status_text_max + 320;
// What a site takes: more than any card a board writes, far less than the
// broker lets through; a status as long as the longest a board writes.
constexpr std::size_t card_message_max = 512;
constexpr std::size_t status_message_max = status_payload_size;
// A topic: "cardmon/" NAME "/status" and its terminator.
constexpr std::size_t topic_size = 8 + reader_name_max + 7 + 1;
