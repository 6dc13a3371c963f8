// Any bytes as a status message off the site's broker: read, it never
// crashes; a payload it takes is, byte for byte, the status a board would
// write from the fields it read (its text escaped as a board escapes it),
// and the status book keeps it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "site/status_book.h"
#include "wire/status_message.h"

namespace {

// The text unescaped, then escaped again as the board does.
std::string escaped_again(const char* text, std::size_t length) {
  static const char hex[] = "0123456789abcdef";
  std::string plain;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] != '\\') {
      plain += text[i];
    } else if (text[i + 1] == 'u') {
      plain += static_cast<char>(std::strtol(std::string(text + i + 4, 2).c_str(), nullptr, 16));
      i += 5;
    } else {
      plain += text[++i];
    }
  }
  std::string again;
  for (const char c : plain) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      again += '\\';
      again += c;
    } else if (u < 0x20 || u == 0x7f) {
      again += "\\u00";
      again += hex[u >> 4];
      again += hex[u & 15];
    } else if (u >= 0x80) {
      std::abort();  // a board writes ASCII only
    } else {
      again += c;
    }
  }
  if (plain.empty() || plain.size() > 1023) {
    std::abort();
  }
  return again;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  StatusMessage status = {};
  const char* payload = reinterpret_cast<const char*>(data);
  if (read_status_message(payload, size, status) != nullptr) {
    return 0;
  }
  const std::string text = escaped_again(status.text, status.text_length);
  char head[256];
  std::snprintf(head, sizeof head, "{\"reader\":\"%s\",\"journal\":\"%s\",\"status\":\"",
                status.reader, status.journal);
  char link[80] = "";
  if (status.link > 0 && status.will) {
    std::snprintf(link, sizeof link, ",\"link\":%llu,\"will\":true",
                  static_cast<unsigned long long>(status.link));
  } else if (status.link > 0) {
    std::snprintf(link, sizeof link, ",\"link\":%llu,\"said\":%llu",
                  static_cast<unsigned long long>(status.link),
                  static_cast<unsigned long long>(status.said));
  }
  char tail[256];
  std::snprintf(tail, sizeof tail, "\",\"after\":%llu%s,\"time\":\"%s\",\"time_synced\":%s}",
                static_cast<unsigned long long>(status.after), link, status.time,
                status.time_synced ? "true" : "false");
  const std::string again = head + text + tail;
  if (again.size() != size || std::memcmp(again.data(), payload, size) != 0) {
    std::abort();
  }
  StatusBook book = {};
  if (status_book_take(book, status, payload, size, 0) != StatusVerdict::newer ||
      status_book_take(book, status, payload, size, 0) != StatusVerdict::older || book.count != 1) {
    std::abort();
  }
  status_book_free(book);
  return 0;
}
