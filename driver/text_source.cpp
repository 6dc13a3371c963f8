#include "driver/text_source.h"

#include <cstring>

namespace {

// Off the path of a good frame: kept out of line, so that the frame's path
// stays short.
[[gnu::cold, gnu::noinline]] void dropped(const TextSource& source, const ParsedLine& line) {
  trace_line_drop(*source.trace, line.number, line.reason);
}

inline bool delivered(const TextSource& source, const ParsedLine& line, unsigned char frame[3]) {
  if (line.kind == LineKind::frame) {
    std::memcpy(frame, line.frame, sizeof line.frame);
    return true;
  }
  if (line.kind == LineKind::corrupted) {
    dropped(source, line);
  }
  return false;
}

}  // namespace

void text_source_open(TextSource& source, ByteSource& bytes, const FrameParser& parser,
                      Trace& trace, const char* path, const char* kind) {
  source.bytes = &bytes;
  source.trace = &trace;
  source.parser = parser;
  trace_line(trace, "source: text frame lines, %s (%s)\n", path, kind);
}

bool text_source_next(TextSource& source, unsigned char frame[3], Reason& why) {
  ByteSource& b = *source.bytes;
  ParsedLine line = {};
  while (bytes_ready(b)) {
    // A whole frame line in the chunk is taken at once; anything else a
    // byte at a time.
    if (const std::uint32_t taken =
            parser_take_frame_line(source.parser, b.chunk + b.pos, b.end - b.pos, &line)) {
      b.pos += taken;
      if (delivered(source, line, frame)) {
        return true;
      }
      continue;
    }
    if (parser_push(source.parser, b.chunk[b.pos++], &line) && delivered(source, line, frame)) {
      return true;
    }
  }
  if (bytes_failed(b, why)) {
    return false;
  }
  if (parser_finish(source.parser, &line) && delivered(source, line, frame)) {
    return true;
  }
  set_reason(why, "end of source");
  return false;
}
