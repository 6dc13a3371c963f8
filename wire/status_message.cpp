/*
 * Reads a status payload strictly in the order status_payload writes it, and turns its escaped
 * text back into characters. The text is not copied on reading: StatusMessage points into the
 * payload, which must stay alive and unchanged until status_text_read is done. A field that fails
 * ends the read with a phrase for it, and STATUS may then be partly filled.
 */
#include "wire/status_message.h"

#include <cstring>

#include "wire/payload_reader.h"
#include "wire/reader_name.h"

namespace {

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The status text up to its closing quote, escaped as a board escapes it:
// " and \ with a backslash, control characters as \u00XX, the rest plain
// printable ASCII; 1 to 1023 characters.
bool status_text(PayloadReader& in, StatusMessage& status) {
  status.text = in.at;
  std::size_t characters = 0;
  while (in.at < in.end && *in.at != '"') {
    const char c = *in.at;
    if (c == '\\') {
      if (in.end - in.at >= 2 && (in.at[1] == '"' || in.at[1] == '\\')) {
        in.at += 2;
      } else if (in.end - in.at >= 6 && std::memcmp(in.at, "\\u00", 4) == 0 &&
                 hex_digit(in.at[4]) && hex_digit(in.at[5]) &&
                 (in.at[4] <= '1' || (in.at[4] == '7' && in.at[5] == 'f'))) {
        in.at += 6;
      } else {
        return false;
      }
    } else if (c >= 0x20 && c < 0x7f) {
      ++in.at;
    } else {
      return false;
    }
    // An escape counts as one character, however many bytes it takes, to match the writer's cut.
    if (++characters > 1023) {
      return false;
    }
  }
  status.text_length = static_cast<std::size_t>(in.at - status.text);
  return in.at < in.end && characters > 0;
}

}  // namespace

const char* read_status_message(const char* payload, std::size_t length, StatusMessage& status) {
  if (length > status_message_max) {
    return "larger than any status";
  }
  PayloadReader in{payload, payload + length};
  if (!payload_take(in, "{\"reader\":\"")) {
    return "not one JSON object of a status's fields, as a board writes them";
  }
  if (!payload_string(in, payload_name_char, reader_name_max, status.reader) ||
      !reader_name_valid(status.reader) || !payload_take(in, "\",\"journal\":\"")) {
    return "its reader";
  }
  // payload_string only caps the length, so strlen is needed to refuse a shorter id.
  if (!payload_string(in, payload_hex_char, journal_id_length, status.journal) ||
      std::strlen(status.journal) != journal_id_length || !payload_take(in, "\",\"status\":\"")) {
    return "its journal";
  }
  if (!status_text(in, status) || !payload_take(in, "\",\"after\":")) {
    return "its status";
  }
  if (!payload_number(in, seq_max, status.after)) {
    return "its after";
  }
  // Set before the optional fields are tried: a status without a link is valid and keeps these
  // values.
  status.link = 0;
  status.said = 0;
  status.will = false;
  if (payload_take(in, ",\"link\":")) {
    if (!payload_number(in, seq_max, status.link) || status.link == 0) {
      return "its link";
    }
    if (payload_take(in, ",\"will\":true")) {
      status.will = true;
    } else if (!payload_take(in, ",\"said\":") || !payload_number(in, seq_max, status.said) ||
               status.said == 0) {
      return "its said";
    }
  }
  if (!payload_take(in, ",\"time\":\"")) {
    return "its after";
  }
  if (const char* wrong = payload_time_tail(in, status.time, status.time_synced)) {
    return wrong;
  }
  if (in.at != in.end) {
    return "more after the status's fields";
  }
  return nullptr;
}

// Knows more escapes than status_text lets through, such as \n, and writes no terminator.
std::size_t status_text_read(const StatusMessage& status, char* into, std::size_t size) {
  const char* text = status.text;
  const std::size_t length = status.text_length;
  std::size_t n = 0;
  // A pass adds at most three bytes, so this margin keeps an escape's bytes together and leaves
  // room for a terminator: with SIZE 16 the last pass starts at 11 at most and ends at 14.
  for (std::size_t i = 0; i < length && n + 4 < size; ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < length) {
      // For an escaped quote or backslash, this character is already the result.
      c = text[++i];
      if (c == 'n') {
        c = '\n';
      } else if (c == 't') {
        c = '\t';
      } else if (c == 'r') {
        c = '\r';
      } else if (c == 'b') {
        c = '\b';
      } else if (c == 'f') {
        c = '\f';
      } else if (c == 'u' && i + 4 < length) {
        unsigned code = 0;
        for (int d = 1; d <= 4; ++d) {
          const char h = text[i + d];
          code = code * 16 + static_cast<unsigned>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
        }
        i += 4;
        if (code < 0x80) {
          c = static_cast<char>(code);
        } else if (code < 0x800) {
          into[n++] = static_cast<char>(0xc0 | (code >> 6));
          c = static_cast<char>(0x80 | (code & 0x3f));
        } else {
          into[n++] = static_cast<char>(0xe0 | (code >> 12));
          into[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
          c = static_cast<char>(0x80 | (code & 0x3f));
        }
      }
    }
    into[n++] = c;
  }
  return n;
}
