// What a source answers when asked for its next frame: the frame, or what
// happened instead. The sources only say it; the entry points' receive
// path traces it, so that no source holds the trace.
#pragma once

#include <cstdint>

#include "driver/decoder_hint.h"
#include "driver/frame_end.h"
#include "driver/wiegand_decoder.h"

enum class SourceEventKind : std::uint8_t {
  frame,          // frame: delivered whole
  frame_dropped,  // frame: its fault, bits and start
  line_dropped,   // line, line_fault: a text line that held no frame
  hint,           // hint
  events_lost,    // lost, kept, overflow, time: the system dropped events before time
  ended,          // the source has ended, for good; the reason says how
};

struct SourceEvent {
  SourceEventKind kind;
  DecoderHint hint;
  std::uint32_t lost;
  std::uint32_t kept;  // how many events the system keeps
  bool overflow;       // its buffer may have been full: read too late
  FrameEnd frame;
  std::uint64_t time;
  std::uint64_t line;
  const char* line_fault;
};

// A decoding source's news, in the order it happened: the hint the
// decoder's last change raised, then the frame end held for after it
// (held is cleared as it is said). False when there is none.
bool decoder_news(WiegandDecoder& decoder, bool& held, const FrameEnd& end, SourceEvent& event);
