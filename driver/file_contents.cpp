#include "driver/file_contents.h"

#include <algorithm>
#include <cstring>

namespace {

// Bytes no text file holds: NUL and the control characters but blanks and
// line ends.
bool is_binary(unsigned char c) {
  return c == 0x7F || (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f');
}

// A line of 0s and 1s (of any length, any parity) is a frame line of sorts.
bool only_bits(const unsigned char* line, std::uint32_t length) {
  if (length > 0 && line[length - 1] == '\r') {
    --length;
  }
  for (std::uint32_t i = 0; i < length; ++i) {
    if (line[i] != '0' && line[i] != '1') {
      return false;
    }
  }
  return length > 0;
}

}  // namespace

// A file's first chunk, after its blank lines, as text: refused when it is
// not text, or when its whole lines hold no frame line but something else:
// an export of another kind. A file whose first line is longer than the
// chunk is taken as text.
bool looks_like_frame_lines(const ByteSource& b, const FrameParser& at, Reason& why) {
  const unsigned char* bytes = b.chunk + b.pos;
  const std::uint32_t n = b.end - b.pos;
  if (n >= 4 && std::memcmp(bytes, "PK\3\4", 4) == 0) {
    set_reason(why,
               "not text but a ZIP archive (a logic analyzer's own session file, such as "
               "sigrok's .sr?): export the capture as VCD");
    return false;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    if (is_binary(bytes[i])) {
      set_reason(why,
                 "not text (byte 0x%02X at offset %u of the first lines): export the capture "
                 "as VCD, or write frame lines",
                 bytes[i], b.pos + i);
      return false;
    }
  }
  FrameParser parser = at;
  ParsedLine line = {};
  std::uint32_t first_other = 0;  // where the first other line starts
  std::uint64_t first_other_number = 0;
  std::uint32_t start = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!parser_push(parser, bytes[i], &line)) {
      continue;
    }
    if (line.kind == LineKind::frame || only_bits(bytes + start, i - start)) {
      return true;
    }
    if (line.kind == LineKind::corrupted && first_other_number == 0) {
      first_other = start;
      first_other_number = line.number;
    }
    start = i + 1;
  }
  if (first_other_number == 0) {
    return true;  // nothing but comments so far, or a line longer than the chunk
  }
  const std::uint32_t length = static_cast<std::uint32_t>(
      std::strcspn(reinterpret_cast<const char*>(bytes + first_other), "\r\n"));
  set_reason(why,
             "no frame lines: line %llu is \"%.*s%s\" (a frame line is 26 bits as 0s and 1s; a "
             "capture is a VCD file)",
             static_cast<unsigned long long>(first_other_number),
             static_cast<int>(std::min(length, 40U)),
             reinterpret_cast<const char*>(bytes + first_other), length > 40 ? "..." : "");
  return false;
}
