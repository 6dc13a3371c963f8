// A line for the unit's journal, as the units' programs (the setup check,
// the publisher) write one: "PROGRAM: text", in one write, so that it never
// interleaves with the lines of the unit's other processes.
#pragma once

#include <cstdarg>
#include <cstddef>

struct UnitLog {
  const char* program;  // the prefix, and the journal's tag with own_tag
  // Under the journal, tagged with PROGRAM rather than with the name of the
  // unit's first process (whose standard error the journal's stream was
  // opened for): sent to the journal itself. Else, and when that fails,
  // standard error.
  bool own_tag;
};

// TEXT is the line without its program and line end; a line end in it
// becomes a blank.
void unit_line(const UnitLog& log, const char* text, std::size_t length);
// A line as printf would make it into TEXT (SIZE bytes), cut to fit: its
// length.
std::size_t unit_format(char* text, std::size_t size, const char* format, va_list arguments);
// The line as printf would make it, cut at 4,299 bytes.
void unit_say(const UnitLog& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
void unit_vsay(const UnitLog& log, const char* format, va_list arguments);
