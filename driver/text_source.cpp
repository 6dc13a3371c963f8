#include "driver/text_source.h"

#include "driver/wiegand.h"

namespace {

constexpr std::uint32_t saturated = 0xFFFFFFFFU;

void start_line(FrameParser& parser) {
  parser.length = 0;
  parser.last = 0;
  parser.blank = true;
  ++parser.line_number;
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
  } else {
    line->kind = LineKind::corrupted;
    line->reason = "character";
    std::uint32_t bits = 0;
    for (std::uint32_t i = 0; i < frame_line_bits; ++i) {
      const unsigned char c = parser.kept[i];
      if (c != '0' && c != '1') {
        start_line(parser);
        return;
      }
      bits = bits << 1 | static_cast<std::uint32_t>(c - '0');
    }
    if (w26_unpack(bits, line->frame)) {
      line->kind = LineKind::frame;
      line->reason = nullptr;
    } else {
      line->reason = "parity";
    }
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
