// A capture: a VCD recording of the reader's D0 and D1 lines, replayed
// through the Wiegand decoder by the capture's own times, as fast as the
// program reads.
#pragma once

#include <cstdint>

#include "driver/byte_source.h"
#include "driver/reason.h"
#include "driver/settings.h"
#include "driver/source_event.h"
#include "driver/vcd_reader.h"
#include "driver/wiegand_decoder.h"

struct CaptureSource {
  ByteSource* bytes;
  VcdReader vcd;
  WiegandDecoder decoder;
  bool over;  // the decoder has had the capture's end
  bool held;  // a frame end, said after the hint its change raised
  FrameEnd end;
};

// Reads the capture's header, up to $enddefinitions, from bytes (first_line:
// the line its first byte is on); opened then says what it found. False
// when the line settings are refused or the header lacks the wires (why
// says so).
bool capture_source_open(CaptureSource& source, ByteSource& bytes, std::uint64_t first_line,
                         const Settings& settings, Reason& opened, Reason& why);

// Blocks until a frame of the capture ends (delivered or dropped), the
// decoder has a hint, or the capture ends (why then says how).
void capture_source_next(CaptureSource& source, SourceEvent& event, Reason& why);

// The bridge from the VCD reader to the decoder: true when the item ended a
// frame (*end says how). The capture's end cuts the frame in progress: it
// is dropped.
bool capture_decode(WiegandDecoder& decoder, const VcdItem& item, FrameEnd* end);
