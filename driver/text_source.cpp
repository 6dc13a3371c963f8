#include "driver/text_source.h"

#include <cstring>

namespace {

// True when the line is an answer: a frame, or a corrupted line to say.
inline bool answered(const ParsedLine& line, SourceEvent& event) {
  if (line.kind == LineKind::frame) {
    event.kind = SourceEventKind::frame;
    std::memcpy(event.frame.frame, line.frame, sizeof line.frame);
    return true;
  }
  if (line.kind == LineKind::corrupted) {
    event.kind = SourceEventKind::line_dropped;
    event.line = line.number;
    event.line_fault = line.reason;
    return true;
  }
  return false;
}

}  // namespace

void text_source_open(TextSource& source, ByteSource& bytes, const FrameParser& parser) {
  source.bytes = &bytes;
  source.parser = parser;
}

void text_source_next(TextSource& source, SourceEvent& event, Reason& why) {
  ByteSource& b = *source.bytes;
  ParsedLine line = {};
  while (bytes_ready(b)) {
    // A whole frame line in the chunk is taken at once; anything else a
    // byte at a time.
    if (const std::uint32_t taken =
            parser_take_frame_line(source.parser, b.chunk + b.pos, b.end - b.pos, &line)) {
      b.pos += taken;
      if (answered(line, event)) {
        return;
      }
      continue;
    }
    if (parser_push(source.parser, b.chunk[b.pos++], &line) && answered(line, event)) {
      return;
    }
  }
  event.kind = SourceEventKind::ended;
  if (bytes_failed(b, why)) {
    return;
  }
  if (parser_finish(source.parser, &line) && answered(line, event)) {
    return;
  }
  set_reason(why, "end of source");
}
