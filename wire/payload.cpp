/*
 * Writes the card and status messages as JSON straight into the caller's fixed buffer. Both share
 * one opening and one ending, and the running length goes from each append to the next as the
 * place to write. Nothing on that path checks for room: the buffer sizes count on a valid reader
 * name, a journal's id and a status text cut to its maximum, so a new or longer field needs a
 * larger size in wire/limits.h.
 */
#include "wire/payload.h"

#include <cstring>

#include "wire/decimal.h"
#include "wire/utc_time.h"

namespace {

// Leaves out PART's terminator; finish() ends the payload, which is no C string until then.
std::size_t append(char* text, std::size_t length, const char* part) {
  const std::size_t n = std::strlen(part);
  std::memcpy(text + length, part, n);
  return length + n;
}

// {"reader":"NAME","journal":"ID", : how both messages begin.
std::size_t begin(char* payload, const char* reader, const char* journal) {
  std::size_t n = append(payload, 0, "{\"reader\":\"");
  n = append(payload, n, reader);  // at most 64: the whole fits
  n = append(payload, n, "\",\"journal\":\"");
  n = append(payload, n, journal);
  return append(payload, n, "\",");
}

// "time":"...","time_synced":true} : how both end.
std::size_t finish(char* payload, std::size_t n, std::int64_t time_ms, bool synced) {
  char time[utc_time_size];
  utc_time_text(time_ms, time);
  n = append(payload, n, "\"time\":\"");
  n = append(payload, n, time);
  n = append(payload, n, synced ? "\",\"time_synced\":true}" : "\",\"time_synced\":false}");
  payload[n] = '\0';
  return n;
}

}  // namespace

// The length is settled first, so TEXT needs no terminator. Uppercase hex is refused.
bool journal_id_valid(const char* text, std::size_t length) {
  if (length != journal_id_length) {
    return false;
  }
  for (std::size_t n = 0; n < length; ++n) {
    const bool digit = text[n] >= '0' && text[n] <= '9';
    const bool letter = text[n] >= 'a' && text[n] <= 'f';
    if (!digit && !letter) {
      return false;
    }
  }
  return true;
}

std::size_t card_payload(const char* reader, const char* journal, const CardEvent& card,
                         char (&payload)[card_payload_size]) {
  std::size_t n = begin(payload, reader, journal);
  n = append(payload, n, "\"seq\":");
  n = append_decimal(payload, n, card.seq, 1);
  n = append(payload, n, ",\"facility\":");
  n = append_decimal(payload, n, card.facility, 1);
  n = append(payload, n, ",\"card\":");
  n = append_decimal(payload, n, card.card, 1);
  n = append(payload, n, ",");
  return finish(payload, n, card.time_ms, card.synced);
}

std::size_t status_payload(const char* reader, const char* journal, const char* text,
                           std::size_t length, const StatusEvent& status,
                           char (&payload)[status_payload_size]) {
  static const char hex[] = "0123456789abcdef";
  // The cut counts bytes before escaping; status_payload_size allows six for each.
  if (length > status_text_max) {
    length = status_text_max;
  }
  std::size_t n = begin(payload, reader, journal);
  n = append(payload, n, "\"status\":\"");
  for (std::size_t i = 0; i < length; ++i) {
    // Unsigned, or where char is signed a byte from 0x80 up would pass for a control character and
    // index hex out of range.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      payload[n++] = '\\';
      payload[n++] = static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      n = append(payload, n, "\\u00");
      payload[n++] = hex[c >> 4];
      payload[n++] = hex[c & 15];
    } else {
      payload[n++] = c < 0x80 ? static_cast<char>(c) : '?';
    }
  }
  n = append(payload, n, "\",\"after\":");
  n = append_decimal(payload, n, status.after, 1);
  // read_status_message expects this order: link, then will or said.
  if (status.link > 0) {
    n = append(payload, n, ",\"link\":");
    n = append_decimal(payload, n, status.link, 1);
    if (status.will) {
      n = append(payload, n, ",\"will\":true");
    } else {
      n = append(payload, n, ",\"said\":");
      n = append_decimal(payload, n, status.said, 1);
    }
  }
  n = append(payload, n, ",");
  return finish(payload, n, status.time_ms, status.synced);
}
