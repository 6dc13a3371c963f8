/*
 * Reads a card's payload strictly from left to right, with no general JSON parser. A Reader holds
 * the position and the end; take matches the fixed text between values, while number and string
 * read the values and check them against their bounds. The first mismatch ends the reading with
 * the name of the field it belongs to, so the order of the checks is the order of the fields in
 * the payload.
 */
#include "site/card_message.h"

#include <cstring>

namespace {

struct Reader {
  const char* at;
  const char* end;
};

bool take(Reader& in, const char* text) {
  const std::size_t n = std::strlen(text);
  // The length is compared first, so memcmp never reads past the payload's end. On a mismatch the
  // position stays put, so another text can be tried at the same place.
  if (static_cast<std::size_t>(in.end - in.at) < n || std::memcmp(in.at, text, n) != 0) {
    return false;
  }
  in.at += n;
  return true;
}

// A JSON number as a board writes one: digits, no sign, no leading zero,
// at most MAX.
bool number(Reader& in, std::uint64_t max, std::uint64_t& value) {
  const char* start = in.at;
  value = 0;
  while (in.at < in.end && *in.at >= '0' && *in.at <= '9') {
    const auto digit = static_cast<std::uint64_t>(*in.at - '0');
    // Checked before multiplying, so VALUE neither passes MAX nor overflows. With MAX 255 and
    // VALUE 25, a 5 gives 250 / 10 = 25 and is taken; a 6 gives 249 / 10 = 24 and is refused. MAX
    // must be at least 9, or the subtraction wraps.
    if (value > (max - digit) / 10) {
      return false;
    }
    value = value * 10 + digit;
    ++in.at;
  }
  const std::size_t n = static_cast<std::size_t>(in.at - start);
  // A lone 0 passes, but 07 or no digit at all does not.
  return n > 0 && (n == 1 || *start != '0');
}

// Characters up to the closing quote, each one OK for the field, at most MAX.
bool string(Reader& in, bool (*ok)(char), std::size_t max, char* out) {
  // OUT needs MAX + 1 bytes for the terminator. The closing quote is left unread, which is why the
  // text the caller takes next begins with it.
  std::size_t n = 0;
  while (in.at < in.end && *in.at != '"') {
    if (n == max || !ok(*in.at)) {
      return false;
    }
    out[n++] = *in.at++;
  }
  out[n] = '\0';
  return in.at < in.end && n > 0;
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}
bool hex_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool time_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == ':' || c == 'T' || c == '.' || c == 'Z';
}

unsigned digits(const char* text, int n) {
  unsigned value = 0;
  for (int i = 0; i < n; ++i) {
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

// "2026-12-23T22:40:01.123Z", a day that exists.
bool utc_time(const char* t) {
  static const char shape[] = "dddd-dd-ddTdd:dd:dd.dddZ";
  // Equal lengths let the loop index both texts together, and the shape check must pass before
  // digits, which does not test its characters.
  if (std::strlen(t) != sizeof shape - 1) {
    return false;
  }
  for (std::size_t i = 0; i < sizeof shape - 1; ++i) {
    if (shape[i] == 'd' ? (t[i] < '0' || t[i] > '9') : t[i] != shape[i]) {
      return false;
    }
  }
  const unsigned year = digits(t, 4);
  const unsigned month = digits(t + 5, 2);
  const unsigned day = digits(t + 8, 2);
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) {
    return false;
  }
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // 2000 divides by 400, so its February has 29 days; 2100 divides by 100 but not by 400, so
  // 2100-02-29 is refused.
  const unsigned last = days[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= last && digits(t + 11, 2) < 24 && digits(t + 14, 2) < 60 && digits(t + 17, 2) < 60;
}

}  // namespace

const char* read_card_message(const char* payload, std::size_t length, CardMessage& card) {
  if (length > card_message_max) {
    return "larger than any card";
  }
  Reader in{payload, payload + length};
  if (!take(in, "{\"reader\":\"")) {
    return "not one JSON object of a card's fields, as a board writes them";
  }
  if (!string(in, name_char, reader_name_max, card.reader) || !reader_name_valid(card.reader) ||
      !take(in, "\",\"journal\":\"")) {
    return "its reader";
  }
  // The string call only caps the length at 32; strlen refuses a shorter journal.
  if (!string(in, hex_char, 32, card.journal) || std::strlen(card.journal) != 32 ||
      !take(in, "\",\"seq\":")) {
    return "its journal";
  }
  std::uint64_t value = 0;
  // Seq 0 is refused here, as number itself would take it.
  if (!number(in, card_seq_max, value) || value == 0 || !take(in, ",\"facility\":")) {
    return "its seq";
  }
  card.seq = value;
  if (!number(in, 255, value) || !take(in, ",\"card\":")) {
    return "its facility";
  }
  card.facility = static_cast<unsigned>(value);
  if (!number(in, 65535, value) || !take(in, ",\"time\":\"")) {
    return "its card";
  }
  card.card = static_cast<unsigned>(value);
  if (!string(in, time_char, sizeof card.time - 1, card.time) || !utc_time(card.time) ||
      !take(in, "\",\"time_synced\":")) {
    return "its time";
  }
  // The brace is matched along with the word, so a further field after time_synced is refused.
  if (take(in, "true}")) {
    card.time_synced = true;
  } else if (take(in, "false}")) {
    card.time_synced = false;
  } else {
    return "its time_synced";
  }
  if (in.at != in.end) {
    return "more after the card's fields";
  }
  return nullptr;
}
