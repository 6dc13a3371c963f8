// Text frame lines: one raw 26-bit Wiegand frame per line, as '0'/'1' in
// wire order, parsed into frames. Fed a byte at a time, it keeps only the first bytes of a line,
// so a line of any length costs a fixed amount of memory.
#pragma once

#include <cstdint>

constexpr std::uint32_t frame_line_bits = 26;

struct FrameParser {
  unsigned char kept[frame_line_bits + 1];  // bits and a possible CR
  std::uint32_t length;                     // of the current line, saturating
  unsigned char last;                       // the current line's last byte
  bool blank;                               // only spaces, tabs and CR so far
  std::uint64_t line_number;                // of the line being collected, from 1
};

enum class LineKind { frame, skipped, corrupted };

struct ParsedLine {
  LineKind kind;
  const char* reason;      // why a corrupted line was dropped
  std::uint64_t number;    // line number in the source
  unsigned char frame[3];  // facility code, card number high, low
};

void parser_reset(FrameParser& parser);

// True when byte ended a line (LF); *line then describes it.
bool parser_push(FrameParser& parser, unsigned char byte, ParsedLine* line);

// At a line's start, the available bytes: when they begin with a whole frame
// line (26 '0'/'1' characters, then LF or CR LF), *line as pushing those
// bytes one at a time would give it, and the count of bytes taken. Anything
// else (or a line already begun): 0, and nothing changed.
std::uint32_t parser_take_frame_line(FrameParser& parser, const unsigned char* bytes,
                                     std::uint32_t available, ParsedLine* line);

// At the end of the source: true when a last line without line end was
// pending; *line then describes it.
bool parser_finish(FrameParser& parser, ParsedLine* line);

// The frame line for a facility code and card number, with its parity bits
// (26 characters, no line end). Used by the tools and tests that write
// sources.
void format_frame_line(std::uint32_t facility_code, std::uint32_t card_number,
                       char out[frame_line_bits]);
