// The trace (WEXOREADER_TRACE): one line per call, per dropped frame or
// line, and what was opened, appended to a file or standard error. Every
// text the driver makes for a person goes through one formatter into a
// fixed buffer: a text that does not fit is cut short, which is harmless
// for a line a person reads and keeps memory bounded. The trace never hurts
// the reading: a trace that cannot be opened or written is said once on
// standard error and the reading goes on without it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/system.h"
#include "driver/wiegand_decoder.h"

// A flood of drops (junk on a line, a reader that sends only noise) is cut
// to this many lines a second, and the rest counted by reason.
constexpr std::uint32_t trace_drops_a_second = 10;
constexpr std::uint32_t trace_drop_reasons = 8;

struct DropTally {
  const char* reason;  // one of the drop texts, compared by address
  std::uint32_t count;
};

struct Trace {
  bool on;
  sys::File file;
  const char* path;
  // The second of drops in progress: when it began, in the time of the
  // drops' source, the lines shown and the drops left out in it.
  bool window;
  std::uint64_t window_start;
  std::uint32_t shown;
  std::uint32_t left_out;
  DropTally tally[trace_drop_reasons];  // the last one also takes any other reason
};

// Why a source could not be opened, or why it ended.
struct Reason {
  char text[256];
};

// printf-style, so that the compiler checks every format.
void format_text(char* text, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void set_reason(Reason& reason, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Opens the trace at path; when it cannot, says so on standard error and
// leaves the trace off.
void trace_start(Trace& trace, const char* path);

// One line, its line end included in format; nothing while the trace is off.
void trace_line(Trace& trace, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A decoded frame that was not delivered, with its start in the source's
// time, and a text line that was not (timed by the system's clock). Both
// within the flood limit.
void trace_frame_drop(Trace& trace, const FrameEnd& end);
void trace_line_drop(Trace& trace, std::uint64_t line, const char* why);

// Events the source lost (the kernel's buffer of kept events overflowed
// while the program was late), at a time of the source; within the same
// limit, tallied with the frames they spoil.
void trace_events_lost(Trace& trace, std::uint64_t when, std::uint32_t count, std::uint32_t kept);

// The decoder's hint, if it has one now: "hint: ..." (once per source).
inline void trace_hint(Trace& trace, WiegandDecoder& decoder) {
  if (decoder.hint != nullptr) {
    trace_line(trace, "hint: %s\n", decoder.hint);
    decoder.hint = nullptr;
  }
}

// The source has ended: the drops left out since the last line, if any.
void trace_drops_end(Trace& trace);
