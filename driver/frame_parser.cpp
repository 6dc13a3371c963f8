#include "driver/frame_parser.h"

#include <bit>
#include <cstring>

#include "driver/w26_frame.h"

// Characters are read eight at a time, the first in the lowest byte.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr std::uint32_t saturated = 0xFFFFFFFFU;

void start_line(FrameParser& parser) {
  parser.length = 0;
  parser.last = 0;
  parser.blank = true;
  ++parser.line_number;
}

// Characters as bits shifted into *bits, the first the most significant:
// false at any character but '0' and '1'.
bool char_bits(const unsigned char* chars, std::uint32_t count, std::uint32_t* bits) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t bit = chars[i] - static_cast<std::uint32_t>('0');
    if (bit > 1) {
      return false;
    }
    *bits = *bits << 1 | bit;
  }
  return true;
}

// Eight characters (the first in the lowest byte) as eight bits, the first
// the most significant: false unless each is '0' or '1'.
bool eight_bits(const unsigned char* bytes, std::uint32_t* bits) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, 8);
  const std::uint64_t values = word ^ 0x3030303030303030ULL;  // '0' -> 0, '1' -> 1
  if ((values & 0xFEFEFEFEFEFEFEFEULL) != 0) {
    return false;
  }
  // Byte i's 0 or 1 lands in bit 63 - i; no two products share a bit.
  *bits = *bits << 8 | static_cast<std::uint32_t>((values * 0x8040201008040201ULL) >> 56);
  return true;
}

// A frame line's 26 bits: a frame when both parity bits hold.
void classify_bits(std::uint32_t bits, ParsedLine* line) {
  if (w26_unpack(bits, line->frame)) {
    line->kind = LineKind::frame;
    line->reason = nullptr;
  } else {
    line->kind = LineKind::corrupted;
    line->reason = "parity";
  }
}

// Classifies the collected line and starts the next one.
void end_line(FrameParser& parser, ParsedLine* line) {
  line->number = parser.line_number;
  line->reason = nullptr;
  std::uint32_t length = parser.length;
  if (length > 0 && parser.last == '\r') {
    --length;  // CR LF line end
  }
  if (parser.blank || parser.kept[0] == '#') {
    line->kind = LineKind::skipped;
  } else if (length != frame_line_bits) {
    line->kind = LineKind::corrupted;
    line->reason = "length";
  } else if (std::uint32_t bits = 0; char_bits(parser.kept, frame_line_bits, &bits)) {
    classify_bits(bits, line);
  } else {
    line->kind = LineKind::corrupted;
    line->reason = "character";
  }
  start_line(parser);
}

}  // namespace

void parser_reset(FrameParser& parser) {
  parser.line_number = 0;
  start_line(parser);
}

bool parser_push(FrameParser& parser, unsigned char byte, ParsedLine* line) {
  if (byte == '\n') {
    end_line(parser, line);
    return true;
  }
  if (parser.length < sizeof parser.kept) {
    parser.kept[parser.length] = byte;
  }
  if (parser.length != saturated) {
    ++parser.length;
  }
  parser.last = byte;
  if (byte != ' ' && byte != '\t' && byte != '\r') {
    parser.blank = false;
  }
  return false;
}

std::uint32_t parser_take_frame_line(FrameParser& parser, const unsigned char* bytes,
                                     std::uint32_t available, ParsedLine* line) {
  if (parser.length != 0 || available < frame_line_bits + 1) {
    return 0;
  }
  std::uint32_t taken = frame_line_bits + 1;
  if (bytes[frame_line_bits] == '\r') {
    if (available < frame_line_bits + 2 || bytes[frame_line_bits + 1] != '\n') {
      return 0;
    }
    taken = frame_line_bits + 2;
  } else if (bytes[frame_line_bits] != '\n') {
    return 0;
  }
  std::uint32_t bits = 0;
  if (!eight_bits(bytes, &bits) || !eight_bits(bytes + 8, &bits) ||
      !eight_bits(bytes + 16, &bits) || !char_bits(bytes + 24, frame_line_bits - 24, &bits)) {
    return 0;  // not a frame line: left to the byte-at-a-time rules
  }
  // Neither blank nor a comment, 26 characters: end_line's frame case.
  line->number = parser.line_number;
  classify_bits(bits, line);
  start_line(parser);
  return taken;
}

bool parser_finish(FrameParser& parser, ParsedLine* line) {
  if (parser.length == 0) {
    return false;
  }
  end_line(parser, line);
  return true;
}

void format_frame_line(std::uint32_t facility_code, std::uint32_t card_number,
                       char out[frame_line_bits]) {
  const std::uint32_t bits = w26_pack(facility_code, card_number);
  for (std::uint32_t i = 0; i < frame_line_bits; ++i) {
    out[i] = static_cast<char>('0' + (bits >> (frame_line_bits - 1 - i) & 1U));
  }
}
