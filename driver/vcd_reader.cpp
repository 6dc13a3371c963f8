/*
 * Bytes are gathered into whitespace-separated tokens, and each finished token is routed by the
 * reader's state: the code after a vector or real value, a $ section, a keyword or a body value.
 * The header picks the two wires, by name and otherwise by index, and the end of $enddefinitions
 * checks them before the body is read. All state sits in the VcdReader, so vcd_reset comes first,
 * then vcd_push for each byte, then vcd_finish until it returns ended. A failure leaves its reason
 * in the reader, and further bytes are ignored.
 */
#include "driver/vcd_reader.h"

#include <algorithm>
#include <cstring>

namespace {

bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A reference for a person: cut to fit, its unprintable bytes as '?'.
void format_name(char* out, std::size_t size, const char* name, std::uint32_t length) {
  std::size_t n = 0;
  for (; n + 1 < size && n < length; ++n) {
    const auto c = static_cast<unsigned char>(name[n]);
    out[n] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  out[n] = '\0';
}

bool token_is(const VcdReader& r, const char* word) {
  const std::size_t n = std::strlen(word);
  // The length test comes first: a cut token counts as 65 bytes, so it cannot equal a keyword nor
  // make memcmp read past the buffer.
  return r.length == n && std::memcmp(r.token, word, n) == 0;
}

// Stops the reader for good. The text is kept as a pointer, so it must outlive the reader, and the
// error line is where the current token began.
VcdItemKind fail(VcdReader& r, const char* why, int wire, VcdItem* item) {
  r.ended = true;
  r.error = why;
  r.error_wire = wire;
  r.error_line = r.token_line;
  item->kind = VcdItemKind::ended;
  return VcdItemKind::ended;
}

// "1 ns", "10us", "100 ps": the factor and unit, as gathered without spaces.
bool set_timescale(VcdReader& r) {
  const char* t = r.timescale;
  std::uint32_t n = r.timescale_length;
  std::uint64_t factor = 0;
  // The longest factor is tried first, since "100" also starts with "10" and "1". "1000ns" takes
  // 100 and then fails on the unit "0ns".
  if (n >= 3 && std::memcmp(t, "100", 3) == 0) {
    factor = 100;
  } else if (n >= 2 && std::memcmp(t, "10", 2) == 0) {
    factor = 10;
  } else if (n >= 1 && t[0] == '1') {
    factor = 1;
  } else {
    return false;
  }
  const std::uint32_t digits = factor == 100 ? 3 : factor == 10 ? 2 : 1;
  t += digits;
  n -= digits;
  struct Unit {
    const char* name;
    std::uint64_t mul;
    std::uint64_t div;
  };
  static const Unit units[] = {{"s", 1000000000, 1}, {"ms", 1000000, 1}, {"us", 1000, 1},
                               {"ns", 1, 1},         {"ps", 1, 1000},    {"fs", 1, 1000000}};
  for (const Unit& u : units) {
    if (std::strlen(u.name) == n && std::memcmp(t, u.name, n) == 0) {
      // For "100ps" mul is 100 and div is 1000, so #25 becomes 25 * 100 / 1000 = 2 ns, the
      // fraction dropped.
      r.mul = factor * u.mul;
      r.div = u.div;
      return true;
    }
  }
  return false;
}

void take_var(const VcdReader& r, VcdWire& w) {
  w.found = true;
  w.one_bit = r.var_one_bit;
  w.index = r.variables;
  w.id_length = r.var_id_length;
  std::memcpy(w.id, r.var_id, sizeof w.id);
  w.name_length = r.var_name_length;
  std::memcpy(w.name, r.var_name, sizeof w.name);
}

// A selector is a name first: a number chooses by index only when no
// variable has it as its name. The first match in file order counts.
void end_var(VcdReader& r) {
  for (unsigned k = 0; k < 2; ++k) {
    if (r.var_named[k] && !r.wire[k].found) {
      take_var(r, r.wire[k]);
    }
    // Kept apart from the named choice, because a later variable may still have the number as its
    // name.
    if (r.want[k].numbered && r.want[k].number == r.variables && !r.indexed[k].found) {
      take_var(r, r.indexed[k]);
    }
  }
  if (r.variables < vcd_names_shown) {
    format_name(r.names[r.variables], sizeof r.names[0], r.var_name, r.var_name_length);
  }
  if (r.variables != ~std::uint32_t{0}) {
    ++r.variables;
  }
}

// Runs at the section's $end, when the header is complete and an index choice can fill a wire no
// name matched. The body relies on these checks: both codes are non-empty and they differ.
VcdItemKind end_definitions(VcdReader& r, VcdItem* item) {
  for (int k = 0; k < 2; ++k) {
    if (!r.wire[k].found && r.indexed[k].found) {
      r.wire[k] = r.indexed[k];
    }
    const VcdWire& w = r.wire[k];
    if (!w.found) {
      return fail(r, "not in the capture", k, item);
    }
    if (!w.one_bit) {
      return fail(r, "not a 1-bit wire", k, item);
    }
    if (w.id_length == 0) {
      return fail(r, "identifier code too long", k, item);
    }
  }
  // value_change reports one line per token, so a code shared by both wires would leave D1 without
  // changes.
  if (r.wire[0].id_length == r.wire[1].id_length &&
      std::memcmp(r.wire[0].id, r.wire[1].id, r.wire[0].id_length) == 0) {
    return fail(r, "D0 and D1 are the same signal", -1, item);
  }
  r.in_body = true;
  item->kind = VcdItemKind::header_done;
  return item->kind;
}

// A token inside a $ section, up to its $end.
VcdItemKind section_token(VcdReader& r, VcdItem* item) {
  if (token_is(r, "$end")) {
    const VcdSection section = r.section;
    r.section = VcdSection::none;
    switch (section) {
      case VcdSection::timescale:
        return set_timescale(r) ? VcdItemKind::none : fail(r, "malformed $timescale", -1, item);
      case VcdSection::var:
        end_var(r);
        return VcdItemKind::none;
      case VcdSection::enddefinitions:
        return end_definitions(r, item);
      case VcdSection::none:
      case VcdSection::skip:
        return VcdItemKind::none;
    }
  }
  if (r.section == VcdSection::timescale) {
    // The space left is what counts: "1" and "ns" use 3 of the 16 bytes. A cut token, at 65, is
    // refused before the copy.
    if (r.length > sizeof r.timescale - r.timescale_length) {
      return fail(r, "malformed $timescale", -1, item);
    }
    std::memcpy(r.timescale + r.timescale_length, r.token, r.length);
    r.timescale_length += r.length;
  } else if (r.section == VcdSection::var) {
    const bool kept = r.length <= vcd_token_max;
    // Fields count from 0 at the type, so in "$var wire 1 ! D0 $end" the size is 1, the code 2 and
    // the reference 3.
    switch (r.field++) {
      case 1:
        r.var_one_bit = token_is(r, "1");
        break;
      case 2:
        // A code may have 63 bytes at most, so that a value character plus the code still fits the
        // 64-byte token.
        r.var_id_length = kept && r.length < vcd_token_max ? r.length : 0;
        std::memcpy(r.var_id, r.token, r.var_id_length);
        break;
      case 3:
        for (unsigned k = 0; k < 2; ++k) {
          r.var_named[k] = kept && r.want[k].length == r.length &&
                           std::memcmp(r.want[k].name, r.token, r.length) == 0;
        }
        r.var_name_length = std::min(r.length, vcd_token_max - 1);
        std::memcpy(r.var_name, r.token, r.var_name_length);
        break;
      default:
        break;  // the type; a bit range after the reference
    }
  }
  return VcdItemKind::none;
}

VcdItemKind keyword(VcdReader& r) {
  if (token_is(r, "$end") || token_is(r, "$dumpvars") || token_is(r, "$dumpall") ||
      token_is(r, "$dumpon") || token_is(r, "$dumpoff")) {
    return VcdItemKind::none;  // the values inside are read as changes
  }
  r.section = VcdSection::skip;
  // Past the header, a $timescale or $var is skipped to its $end like other sections, so the scale
  // and the wires cannot change midway.
  if (!r.in_body) {
    if (token_is(r, "$timescale")) {
      r.section = VcdSection::timescale;
      r.timescale_length = 0;
    } else if (token_is(r, "$var")) {
      r.section = VcdSection::var;
      r.field = 0;
      r.var_one_bit = false;
      r.var_named[0] = r.var_named[1] = false;
      r.var_id_length = 0;
      r.var_name_length = 0;
    } else if (token_is(r, "$enddefinitions")) {
      r.section = VcdSection::enddefinitions;
    }
  }
  return VcdItemKind::none;
}

VcdItemKind time_stamp(VcdReader& r, VcdItem* item) {
  // A lone # has no digits, and a token over 64 bytes has lost some, so neither can be converted.
  if (r.length < 2 || r.length > vcd_token_max) {
    return fail(r, r.length < 2 ? "malformed time stamp" : "time out of range", -1, item);
  }
  std::uint64_t units = 0;
  for (std::uint32_t i = 1; i < r.length; ++i) {
    const unsigned char c = r.token[i];
    if (c < '0' || c > '9') {
      return fail(r, "malformed time stamp", -1, item);
    }
    if (__builtin_mul_overflow(units, 10U, &units) ||
        __builtin_add_overflow(units, c - '0', &units)) {
      return fail(r, "time out of range", -1, item);
    }
  }
  std::uint64_t scaled = 0;
  // Multiplied before dividing to keep precision. With a unit of 1 s, mul is 1000000000 and
  // #18446744074 already overflows.
  if (__builtin_mul_overflow(units, r.mul, &scaled)) {
    return fail(r, "time out of range", -1, item);
  }
  scaled /= r.div;
  // An equal time is accepted, so times may repeat but do not decrease.
  if (scaled < r.time) {
    return fail(r, "time goes backwards", -1, item);
  }
  r.time = scaled;
  item->kind = VcdItemKind::time;
  item->time = scaled;
  return item->kind;
}

VcdItemKind value_change(VcdReader& r, VcdItem* item) {
  const unsigned char value = r.token[0];
  if (r.length < 2) {
    return fail(r, "malformed value change", -1, item);
  }
  // A cut token gives 64 here, more than the 63 a wire's code can have, so it matches neither wire
  // and memcmp stays inside the token.
  const std::uint32_t id_length = r.length - 1;
  for (std::uint8_t k = 0; k < 2; ++k) {
    const VcdWire& w = r.wire[k];
    if (w.id_length == id_length && std::memcmp(w.id, r.token + 1, id_length) == 0) {
      // x and z: an undriven line sits at its idle level.
      const unsigned char high = r.active_high ? '1' : '0';
      item->kind = VcdItemKind::change;
      item->line = k;
      item->active = value == high;
      item->time = r.time;
      return item->kind;
    }
  }
  return VcdItemKind::none;
}

VcdItemKind body_token(VcdReader& r, VcdItem* item) {
  switch (r.token[0]) {
    case '#':
      return time_stamp(r, item);
    case '0':
    case '1':
    case 'x':
    case 'X':
    case 'z':
    case 'Z':
      return value_change(r, item);
    case 'b':
    case 'B':
    case 'r':
    case 'R':
      r.skip_token = true;  // a vector or real value, then its code
      return VcdItemKind::none;
    default:
      return fail(r, "malformed value change", -1, item);
  }
}

VcdItemKind end_token(VcdReader& r, VcdItem* item) {
  VcdItemKind kind = VcdItemKind::none;
  if (r.skip_token) {
    r.skip_token = false;  // a code may begin with '$'
  } else if (r.section != VcdSection::none) {
    kind = section_token(r, item);
  } else if (r.token[0] == '$') {
    kind = keyword(r);
  } else if (!r.in_body) {
    kind = fail(r, "malformed header", -1, item);
  } else {
    kind = body_token(r, item);
  }
  r.length = 0;
  return kind;
}

}  // namespace

void vcd_reset(VcdReader& r, const LineSettings& settings, std::uint64_t first_line) {
  r = {};
  r.want[0] = settings.line[0];
  r.want[1] = settings.line[1];
  r.active_high = settings.active_high;
  r.error_wire = -1;
  r.mul = 1;  // 1 ns unless the capture says otherwise
  r.div = 1;
  r.line = first_line;
}

VcdItemKind vcd_push(VcdReader& r, unsigned char byte, VcdItem* item) {
  if (r.ended) {
    return VcdItemKind::none;
  }
  if (is_space(byte)) {
    VcdItemKind kind = VcdItemKind::none;
    if (r.length > 0) {
      kind = end_token(r, item);
    }
    r.line += byte == '\n' ? 1 : 0;
    return kind;
  }
  if (r.length == 0) {
    r.token_line = r.line;
  }
  if (r.length < vcd_token_max) {
    r.token[r.length] = byte;
  }
  if (r.length <= vcd_token_max) {
    ++r.length;  // one past the maximum marks a token that was cut
  }
  return VcdItemKind::none;
}

VcdItemKind vcd_finish(VcdReader& r, VcdItem* item) {
  // A file without final whitespace leaves its last token pending. If that token gives a time or
  // change, ended stays false and length is 0, so the next call goes on to the end checks without
  // reading it twice.
  if (!r.ended && r.length > 0) {
    const VcdItemKind kind = end_token(r, item);
    if (kind != VcdItemKind::none) {
      return kind;
    }
  }
  if (!r.ended) {
    if (!r.in_body) {
      // Points the error at the last line read rather than at the last token.
      r.token_line = r.line;
      return fail(r, "the capture ends in its header", -1, item);
    }
    r.ended = true;
  }
  item->kind = VcdItemKind::ended;
  return item->kind;
}
