// The trace (WEXOREADER_TRACE): one line per call, per dropped frame or
// line, and what was opened, appended to a file. Every text the library
// makes for a person goes through one formatter into a fixed buffer: a text
// that does not fit is cut short, which is harmless for a line a person
// reads and keeps memory bounded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/system.h"
#include "driver/wiegand_decoder.h"

struct Trace {
  bool on;
  sys::File file;
};

// Why a source could not be opened, or why it ended.
struct Reason {
  char text[256];
};

// printf-style, so that the compiler checks every format.
void format_text(char* text, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void set_reason(Reason& reason, const char* format, ...) __attribute__((format(printf, 2, 3)));

// False when the file cannot be opened; the trace then stays off.
bool trace_start(Trace& trace, const char* path);

// One line, its line end included in format; nothing while the trace is off.
void trace_line(const Trace& trace, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A decoded frame that was not delivered, with its start in the source's
// time, and a text line that was not.
void trace_frame_drop(const Trace& trace, const FrameEnd& end);
void trace_line_drop(const Trace& trace, std::uint64_t line, const char* why);
