/*
 * Builds answers by appending to one growing buffer. text_bytes alone grows it and copies into it,
 * and the other appending functions go through it, so once it sets failed, later appends do
 * nothing and the flag can be checked once at the end. The escaping functions copy runs of plain
 * bytes whole and stop only at a byte that needs replacing. The data has no terminator: used is
 * its length.
 */
#include "view/view_text.h"

#include <cstdlib>
#include <cstring>

#include "query/query_output.h"

void text_bytes(ViewText& text, const char* bytes, std::size_t length) {
  if (text.failed || length == 0) {
    return;
  }
  // Doubles until the bytes fit: with 4000 of 4096 used and 5000 to come, 8192 leaves only 4192,
  // so it becomes 16384.
  if (text.capacity - text.used < length) {
    std::size_t capacity = text.capacity < 4096 ? 4096 : text.capacity;
    while (capacity - text.used < length) {
      capacity *= 2;
    }
    // The result is held apart because a failed realloc leaves the old block allocated, and
    // text_free must still find it.
    auto* grown = static_cast<char*>(std::realloc(text.data, capacity));
    if (grown == nullptr) {
      text.failed = true;
      return;
    }
    text.data = grown;
    text.capacity = capacity;
  }
  std::memcpy(text.data + text.used, bytes, length);
  text.used += length;
}

void text_add(ViewText& text, const char* literal) {
  text_bytes(text, literal, std::strlen(literal));
}

void text_number(ViewText& text, std::int64_t value) {
  char digits[24];
  std::size_t n = sizeof digits;
  const bool negative = value < 0;
  // Negated as unsigned, since INT64_MIN's magnitude does not fit in an int64_t.
  auto magnitude =
      negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // The digits fill the array from its end, lowest first; the body runs at least once, so 0 gives
  // "0".
  do {
    digits[--n] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) {
    digits[--n] = '-';
  }
  text_bytes(text, digits + n, sizeof digits - n);
}

void text_html(ViewText& text, const char* bytes, std::size_t length) {
  // Start of the run not yet copied: for "a<b", the '<' flushes "a" and moves this to 2, and the
  // last append copies "b".
  std::size_t plain = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const char* escape = nullptr;
    switch (bytes[i]) {
      case '&':
        escape = "&amp;";
        break;
      case '<':
        escape = "&lt;";
        break;
      case '>':
        escape = "&gt;";
        break;
      case '"':
        escape = "&quot;";
        break;
      case '\'':
        escape = "&#39;";
        break;
      default:
        continue;
    }
    text_bytes(text, bytes + plain, i - plain);
    text_add(text, escape);
    plain = i + 1;
  }
  text_bytes(text, bytes + plain, length - plain);
}

void text_json(ViewText& text, const char* bytes, std::size_t length) {
  text_bytes(text, "\"", 1);
  std::size_t plain = 0;
  for (std::size_t i = 0; i < length; ++i) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and pass for control
    // characters; they are copied as they are.
    const auto c = static_cast<unsigned char>(bytes[i]);
    // '<' too: a JSON string inside the page's HTML never closes a tag.
    if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != 0x7f) {
      continue;
    }
    text_bytes(text, bytes + plain, i - plain);
    if (c == '"' || c == '\\') {
      const char escaped[2] = {'\\', static_cast<char>(c)};
      text_bytes(text, escaped, 2);
    } else if (c == '\n') {
      text_add(text, "\\n");
    } else {
      static constexpr char hex[] = "0123456789abcdef";
      const char escaped[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      text_bytes(text, escaped, 6);
    }
    plain = i + 1;
  }
  text_bytes(text, bytes + plain, length - plain);
  text_bytes(text, "\"", 1);
}

void text_label(ViewText& text, const char* bytes, std::size_t length) {
  std::size_t plain = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = bytes[i];
    if (c != '\\' && c != '"' && c != '\n') {
      continue;
    }
    text_bytes(text, bytes + plain, i - plain);
    text_add(text, c == '\\' ? "\\\\" : c == '"' ? "\\\"" : "\\n");
    plain = i + 1;
  }
  text_bytes(text, bytes + plain, length - plain);
}

void text_time(ViewText& text, std::int64_t time_ms) {
  char time[time_text_size];
  text_bytes(text, time, time_text(time_ms, false, time));
}

void text_join(ViewText& text, const ViewText& from) {
  text_bytes(text, from.data, from.failed ? 0 : from.used);
  text.failed = text.failed || from.failed;
}

void text_clear(ViewText& text) {
  text.used = 0;
  text.failed = false;
}

void text_free(ViewText& text) {
  std::free(text.data);
  // Back to an empty buffer, so it can be filled or freed again.
  text = ViewText{};
}
