// Text frame lines (a file, a FIFO, a terminal, a serial port): one raw
// 26-bit frame per line. A corrupted line is dropped, as the real reader
// drops a frame that fails its checks, and the trace says why.
#pragma once

#include <cstdint>

#include "driver/byte_source.h"
#include "driver/frame_parser.h"
#include "driver/trace.h"

struct TextSource {
  ByteSource* bytes;
  Trace* trace;
  FrameParser parser;
};

// Reads from bytes, with the parser as it stands after the lines that were
// read to tell the source's kind (it cannot fail: any bytes are text), and
// traces what was opened: path, and what kind of file it is.
void text_source_open(TextSource& source, ByteSource& bytes, const FrameParser& parser,
                      Trace& trace, const char* path, const char* kind);

// Blocks until the next valid frame (true, in frame) or the end of the
// source (false, why says how it ended).
bool text_source_next(TextSource& source, unsigned char frame[3], Reason& why);
