// A capture: a VCD recording of the reader's D0 and D1 lines, replayed
// through the Wiegand decoder by the capture's own times, as fast as the
// program reads.
#pragma once

#include <cstdint>

#include "driver/byte_source.h"
#include "driver/settings.h"
#include "driver/trace.h"
#include "driver/vcd_reader.h"
#include "driver/wiegand_decoder.h"

struct CaptureSource {
  ByteSource* bytes;
  Trace* trace;
  VcdReader vcd;
  WiegandDecoder decoder;
  bool over;  // the decoder has had the capture's end
};

// Reads the capture's header, up to $enddefinitions, from bytes (first_line:
// the line its first byte is on) and traces what it found. False when the
// line settings are refused or the header lacks the wires (why says so).
bool capture_source_open(CaptureSource& source, ByteSource& bytes, std::uint64_t first_line,
                         const Settings& settings, Trace& trace, Reason& why);

// Blocks until a frame of the capture ends (true, *end says how) or the
// capture does (false, why says how).
bool capture_next_frame(CaptureSource& source, FrameEnd* end, Reason& why);

// Blocks until the next frame delivered whole (true, in frame) or the end;
// every other frame is dropped, and the trace says why.
bool capture_source_next(CaptureSource& source, unsigned char frame[3], Reason& why);
