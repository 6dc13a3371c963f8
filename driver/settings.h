// The settings of the line sources (a GPIO chip, a capture), read from the
// environment's text: which two lines, which level is active, the frame gap.
#pragma once

#include <cstdint>

// Longest line name accepted; longer ones cannot name a line anyway.
constexpr std::uint32_t line_name_max = 63;

// One of the two lines: a number (an offset on the chip, a channel in a
// capture) or a name.
struct LineSelector {
  bool numbered;
  std::uint32_t number;
  std::uint32_t length;
  char name[line_name_max + 1];  // NUL-terminated
};

struct LineSettings {
  LineSelector line[2];  // D0, D1
  bool active_high;
  std::uint32_t gap_ms;
};

// Each takes the variable's text, nullptr or empty for the default. False
// when the text is malformed or out of range; *why then says so.
bool parse_lines(const char* text, LineSettings* settings, const char** why);
bool parse_active(const char* text, LineSettings* settings, const char** why);
bool parse_gap(const char* text, LineSettings* settings, const char** why);

// True when the selector names the line given by number or name.
bool selects(const LineSelector& selector, std::uint32_t number, const char* name,
             std::uint32_t length);
