// The trace (WEXOREADER_TRACE): one line per call, per dropped frame or
// line, and what was opened, appended to a file or standard error. It is
// written from the entry points alone: the sources say what happened and
// the trace puts it into words, the settings' names included. The trace
// never hurts the reading: a trace that cannot be opened or written is said
// once on standard error and the reading goes on without it.
#pragma once

#include <cstdint>

#include "driver/reason.h"
#include "driver/source_event.h"
#include "driver/system.h"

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
  bool on_standard_error;  // "-" or /dev/stderr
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

// Names of the faults and hints, as the trace shows them.
const char* frame_fault_text(FrameFault fault);
const char* hint_text(DecoderHint hint);

// Opens the trace at path; when it cannot, says so on standard error and
// leaves the trace off.
void trace_start(Trace& trace, const char* path);

// One line, its line end included in format; nothing while the trace is off.
void trace_line(Trace& trace, const char* format, ...) __attribute__((format(printf, 2, 3)));

// What a source answered instead of a frame: a decoded frame that was not
// delivered (with its start in the source's time), a text line that held
// no frame (timed by the system's clock), events the system lost (the
// kernel's buffer overflowed while the program was late), all within the
// flood limit and tallied together; or a hint, said as "hint: ...".
void trace_event(Trace& trace, const SourceEvent& event);

// The source has ended: the drops left out since the last line, if any.
void trace_drops_end(Trace& trace);
