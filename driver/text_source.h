// Text frame lines (a file, a FIFO, a terminal, a serial port): one raw
// 26-bit frame per line. A corrupted line is dropped, as the real reader
// drops a frame that fails its checks, and said as such.
#pragma once

#include <cstdint>

#include "driver/byte_source.h"
#include "driver/frame_parser.h"
#include "driver/reason.h"
#include "driver/source_event.h"

struct TextSource {
  ByteSource* bytes;
  FrameParser parser;
};

// Reads from bytes, with the parser as it stands after the lines that were
// read to tell the source's kind (it cannot fail: any bytes are text).
void text_source_open(TextSource& source, ByteSource& bytes, const FrameParser& parser);

// Blocks until the next valid frame or corrupted line, or the end of the
// source (why then says how it ended).
void text_source_next(TextSource& source, SourceEvent& event, Reason& why);
