// The one text writer on standard output. Text is added in pieces (a card
// line's fields, a text, the line end) into a 128-byte buffer. A failed
// write is recorded, never returned: the caller learns of it only through
// output_check after the line, so a line is always formed whole and judged
// once.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr std::uint32_t output_buffer_size = 128;

// Recorded when standard output cannot be used at all.
constexpr std::uint32_t output_unusable_code = 105;

struct OutputStream {
  bool open;
  bool character_device;  // write out at every line end
  bool failed;            // sticky: nothing clears it
  std::uint32_t code;     // the last failure's system error code
  std::uint32_t used;
  platform::Handle handle;
  char buffer[output_buffer_size];
};

void output_text(OutputStream& out, const char* text, std::uint32_t size);

// Bytes that leave the buffer short of full cannot cause a write-out, so
// storing them in place is the same as adding them as pieces: output_room
// gives the place for size such bytes, or nullptr when they would reach the
// buffer's end (or the stream is not open); output_commit adds them.
char* output_room(OutputStream& out, std::uint32_t size);
void output_commit(OutputStream& out, std::uint32_t size);

// Consecutive pieces given at once: bytes[0..size), a piece ending after
// byte i where bit i of piece_ends is set (the last byte ends one). The
// same as adding each piece by itself, where a line may cross the buffer's
// end.
void output_pieces(OutputStream& out, const char* bytes, std::uint32_t size,
                   std::uint32_t piece_ends);

// The line end piece, then output_line_written.
void output_line_end(OutputStream& out);
// A line has been added whole, its end included: a character device gets it
// now.
void output_line_written(OutputStream& out);

// Ends the process with the report and the code's low 8 bits when a failure
// has been recorded; returns otherwise.
void output_check(OutputStream& out, std::uint32_t location);

// The normal end: writes out what the buffer holds and fails like
// output_check when that write-out fails.
void output_finish(OutputStream& out, std::uint32_t location);

// Writes out the buffer, then the one-line report straight to the handle the
// system names as standard output now. Every result is ignored: there is
// nowhere left to report to.
void output_error_report(OutputStream& out, std::uint32_t status, std::uint32_t location);
