// Reads a Value Change Dump (IEEE 1364 VCD) as logic analyzers and HDL
// simulators write it, a byte at a time, and reports the changes of the two
// wires it was asked for, with their times in nanoseconds. It keeps one
// token's first bytes at most, so any file costs a fixed amount of memory.
#pragma once

#include <cstdint>

#include "driver/settings.h"

constexpr std::uint32_t vcd_token_max = 64;

enum class VcdSection : std::uint8_t { none, skip, timescale, var, enddefinitions };

struct VcdWire {
  bool found;
  bool one_bit;
  std::uint32_t id_length;  // 0 when the code is too long to keep
  char id[vcd_token_max];
  std::uint32_t index;  // its place among the capture's variables
  std::uint32_t name_length;
  char name[vcd_token_max];  // its reference, cut to fit
};

// The capture's first variables, for a refusal that names them.
constexpr std::uint32_t vcd_names_shown = 8;

struct VcdReader {
  LineSelector want[2];
  bool active_high;

  bool in_body;  // past $enddefinitions
  bool ended;
  const char* error;  // why it ended early; nullptr at a clean end
  int error_wire;     // the wire the error is about, or -1
  std::uint64_t error_line;
  VcdWire wire[2];     // chosen by name
  VcdWire indexed[2];  // for a number: the variable at that index, taken
                       // when no variable has the number as its name
  std::uint32_t variables;
  char names[vcd_names_shown][24];  // the first variables' references, cut

  // 1 time unit is mul / div nanoseconds.
  std::uint64_t mul;
  std::uint64_t div;
  std::uint64_t time;  // nanoseconds

  VcdSection section;
  std::uint32_t field;  // within a $var: type, size, code, reference, ...
  bool var_one_bit;
  bool var_named[2];  // its reference is the one asked for
  std::uint32_t var_id_length;
  char var_id[vcd_token_max];
  std::uint32_t var_name_length;
  char var_name[vcd_token_max];
  char timescale[16];
  std::uint32_t timescale_length;
  bool skip_token;  // the code after a vector or real value

  unsigned char token[vcd_token_max];
  std::uint32_t length;  // of the token, saturating: above vcd_token_max it was cut
  std::uint64_t line;    // of the byte being read, from 1
  std::uint64_t token_line;
};

enum class VcdItemKind : std::uint8_t { none, header_done, time, change, ended };

struct VcdItem {
  VcdItemKind kind;
  std::uint8_t line;   // change: 0 for D0, 1 for D1
  bool active;         // change: the line's new state
  std::uint64_t time;  // time and change: nanoseconds
};

void vcd_reset(VcdReader& reader, const LineSettings& settings, std::uint64_t first_line);

// Feeds one byte; what it completed, if anything, goes to *item.
VcdItemKind vcd_push(VcdReader& reader, unsigned char byte, VcdItem* item);

// At the end of the file: the last token's item first, if it had one; then
// ended on every later call.
VcdItemKind vcd_finish(VcdReader& reader, VcdItem* item);
