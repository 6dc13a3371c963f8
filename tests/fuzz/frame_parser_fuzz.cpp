// Any bytes, any line length, any chunk size: the frame parser, with whole
// frame lines taken at once as the library takes them, must agree with a
// plain whole-line reading of the source format, and never crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/frame_parser.h"

namespace {

struct Expected {
  LineKind kind;
  std::string reason;
  unsigned char frame[3];
};

// The source format, read the obvious way: the whole line in memory.
Expected classify(const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) {
    return {LineKind::skipped, "", {}};
  }
  if (line.starts_with('#')) {
    return {LineKind::skipped, "", {}};
  }
  std::string bits = line;
  if (!bits.empty() && bits.back() == '\r') {
    bits.pop_back();
  }
  if (bits.size() != 26) {
    return {LineKind::corrupted, "length", {}};
  }
  if (bits.find_first_not_of("01") != std::string::npos) {
    return {LineKind::corrupted, "character", {}};
  }
  int even = 0;
  int odd = 0;
  for (int i = 0; i < 13; ++i) {
    even += bits[i] - '0';
    odd += bits[13 + i] - '0';
  }
  if (even % 2 != 0 || odd % 2 != 1) {
    return {LineKind::corrupted, "parity", {}};
  }
  std::uint32_t data = 0;
  for (int i = 1; i <= 24; ++i) {
    data = data << 1 | static_cast<std::uint32_t>(bits[i] - '0');
  }
  return {LineKind::frame,
          "",
          {static_cast<unsigned char>(data >> 16), static_cast<unsigned char>(data >> 8),
           static_cast<unsigned char>(data)}};
}

void check(const ParsedLine& got, const std::string& line, std::uint64_t number) {
  const Expected want = classify(line);
  if (got.kind != want.kind || got.number != number) {
    std::abort();
  }
  if (got.kind == LineKind::corrupted && want.reason != got.reason) {
    std::abort();
  }
  if (got.kind == LineKind::frame &&
      (got.frame[0] != want.frame[0] || got.frame[1] != want.frame[1] ||
       got.frame[2] != want.frame[2])) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FrameParser parser = {};
  parser_reset(parser);
  ParsedLine got = {};
  std::string line;
  std::uint64_t number = 0;
  // As the library reads: in chunks (the size from the first byte), a whole
  // frame line taken at once where the chunk holds one, else byte by byte.
  const std::size_t chunk = size > 0 ? data[0] % 64 + 1 : 1;
  for (std::size_t i = 0; i < size;) {
    const std::size_t chunk_end = std::min(size, (i / chunk + 1) * chunk);
    if (const std::uint32_t taken = parser_take_frame_line(
            parser, data + i, static_cast<std::uint32_t>(chunk_end - i), &got)) {
      if (!line.empty() || data[i + taken - 1] != '\n') {
        std::abort();  // taken only at a line's start, up to its LF
      }
      line.assign(reinterpret_cast<const char*>(data + i), taken - 1);
      check(got, line, ++number);
      line.clear();
      i += taken;
      continue;
    }
    if (parser_push(parser, data[i], &got)) {
      check(got, line, ++number);
      line.clear();
    } else {
      line += static_cast<char>(data[i]);
    }
    ++i;
  }
  const bool pending = parser_finish(parser, &got);
  if (pending != !line.empty()) {
    std::abort();
  }
  if (pending) {
    check(got, line, ++number);
  }
  return 0;
}
