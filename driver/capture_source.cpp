/*
 * Turns the bytes of a VCD capture into reader events. Opening pushes the header through the VCD
 * reader, then resets the decoder; capture_source_next needs that success first, as it goes on
 * from the byte where the header stopped. Each item the reader completes passes through decode and
 * capture_decode into the decoder, and decoder_news makes the event of the outcome. The fields
 * held, end and over carry that outcome from one call to the next.
 */
#include "driver/capture_source.h"

#include <algorithm>
#include <cstring>

namespace {

// One item through the decoder: true when it has news to say.
bool decode(CaptureSource& source, const VcdItem& item) {
  source.over = item.kind == VcdItemKind::ended;
  source.held = capture_decode(source.decoder, item, &source.end);
  // One item can both end a frame and raise a hint; either is reason enough to stop reading and
  // report.
  return source.held || source.decoder.hint != DecoderHint::none;
}

void describe_wire(const VcdReader& r, int k, char* text, std::uint32_t size) {
  const VcdWire& w = r.wire[k];
  format_text(text, size, "D%d variable %u \"%.*s\" (code %.*s)", k, w.index,
              static_cast<int>(w.name_length), w.name, static_cast<int>(w.id_length), w.id);
}

// The capture's first variables, by index and name, for a wire not found.
void list_variables(const VcdReader& r, char* text, std::uint32_t size) {
  if (r.variables == 0) {
    format_text(text, size, " (it has no variables)");
    return;
  }
  std::uint32_t n = format_text(text, size, " (it has");
  const std::uint32_t shown = std::min(r.variables, vcd_names_shown);
  // Stopping once n reaches size keeps the unsigned size - n from wrapping round.
  for (std::uint32_t i = 0; i < shown && n < size; ++i) {
    n += format_text(text + n, size - n, "%s %u \"%s\"", i == 0 ? "" : ",", i, r.names[i]);
  }
  if (n < size) {
    format_text(text + n, size - n, "%s)", r.variables > shown ? ", ..." : "");
  }
}

// Why the header did not end in $enddefinitions with both wires found.
void header_refused(const VcdReader& r, const LineSettings& lines, Reason& why) {
  if (r.error_wire >= 0) {
    const LineSelector& want = lines.line[r.error_wire];
    char variables[320] = "";
    // The list helps only when the wire was not found; for other errors it stays empty.
    if (!r.wire[r.error_wire].found) {
      list_variables(r, variables, sizeof variables);
    }
    set_reason(why, "capture: D%d %s%s%s: %s%s", r.error_wire, want.numbered ? "variable " : "\"",
               want.name, want.numbered ? "" : "\"", r.error, variables);
  } else {
    set_reason(why, "capture: line %llu: %s", static_cast<unsigned long long>(r.error_line),
               r.error);
  }
}

}  // namespace

bool capture_source_open(CaptureSource& source, ByteSource& bytes, std::uint64_t first_line,
                         const Settings& settings, Reason& opened, Reason& why) {
  source.bytes = &bytes;
  source.over = false;
  source.held = false;
  if (settings.lines_refused != nullptr) {
    set_reason(why, "%s", settings.lines_refused);
    return false;
  }
  const LineSettings& lines = settings.lines;
  VcdReader& r = source.vcd;
  vcd_reset(r, lines, first_line);
  VcdItem item = {};
  // Stops right after the byte that ends the header, so the body's first byte stays in the chunk
  // for capture_source_next.
  while (!r.in_body && !r.ended && bytes_ready(bytes)) {
    vcd_push(r, bytes.chunk[bytes.pos++], &item);
  }
  if (bytes_failed(bytes, why)) {
    return false;
  }
  while (!r.in_body && !r.ended) {
    vcd_finish(r, &item);
  }
  if (!r.in_body) {
    header_refused(r, lines, why);
    return false;
  }
  // Milliseconds to nanoseconds, widened first: a gap of 5000 ms is 5,000,000,000 ns, more than 32
  // bits hold.
  decoder_reset(source.decoder, std::uint64_t{lines.gap_ms} * 1000000U, LineLevel::unknown,
                LineLevel::unknown, 0);
  decoder_window(source.decoder, lines.timing);
  char wires[2][96];
  describe_wire(r, 0, wires[0], sizeof wires[0]);
  describe_wire(r, 1, wires[1], sizeof wires[1]);
  set_reason(opened, "capture, %s, %s, 1 time unit = %llu/%llu ns, active %s, frame gap %u ms",
             wires[0], wires[1], static_cast<unsigned long long>(r.mul),
             static_cast<unsigned long long>(r.div), lines.active_high ? "high" : "low",
             lines.gap_ms);
  return true;
}

void capture_source_next(CaptureSource& source, SourceEvent& event, Reason& why) {
  // What the last item left unsaid goes out before another byte is read, or the next decode would
  // overwrite held and end.
  if (decoder_news(source.decoder, source.held, source.end, event)) {
    return;
  }
  ByteSource& b = *source.bytes;
  VcdItem item = {};
  while (!source.over && bytes_ready(b)) {
    // The chunk in hand, its position kept in a register: every byte of a
    // capture passes here, and only an item can end a frame or the capture.
    std::uint32_t pos = b.pos;
    const std::uint32_t stop = b.end;
    while (pos < stop) {
      if (vcd_push(source.vcd, b.chunk[pos++], &item) != VcdItemKind::none) {
        // Stored before the early return, so that the next call resumes after the byte that
        // completed this item.
        b.pos = pos;
        if (decode(source, item)) {
          decoder_news(source.decoder, source.held, source.end, event);
          return;
        }
        if (source.over) {
          break;
        }
      }
    }
    b.pos = pos;
  }
  event.kind = SourceEventKind::ended;
  // A read error ends the reading here, without finishing the decoder: the frame in progress gets
  // no event of its own.
  if (!source.over && bytes_failed(b, why)) {
    return;
  }
  // The end of the file: the last token, then the capture's end, which ends
  // the frame in progress.
  while (!source.over && vcd_finish(source.vcd, &item) != VcdItemKind::none) {
    // If the closing item cuts a frame, that event goes out first; over is then set, so the next
    // call skips both loops and reports the end.
    if (decode(source, item)) {
      decoder_news(source.decoder, source.held, source.end, event);
      return;
    }
  }
  const VcdReader& r = source.vcd;
  if (r.error == nullptr) {
    set_reason(why, "end of capture");
  } else {
    set_reason(why, "capture ends at line %llu: %s", static_cast<unsigned long long>(r.error_line),
               r.error);
  }
}

bool capture_decode(WiegandDecoder& decoder, const VcdItem& item, FrameEnd* end) {
  if (item.kind == VcdItemKind::ended) {
    return decoder_finish(decoder, end);
  }
  if (item.kind != VcdItemKind::time && item.kind != VcdItemKind::change) {
    return false;
  }
  // Time moves before the level does: with a 50 ms gap and a change 90 ms after the last pulse,
  // the old frame ends first and the change counts towards the next. The result is kept, not
  // returned at once, because the change must still be applied.
  const bool ended = decoder_advance(decoder, item.time, end);
  if (item.kind == VcdItemKind::change) {
    decoder_change(decoder, item.line, item.active);
  }
  return ended;
}
