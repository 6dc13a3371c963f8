/*
 * Gives out one piece of news per call, so a frame end stays held while a hint is returned and
 * needs a further call.
 */
#include "driver/source_event.h"

bool decoder_news(WiegandDecoder& decoder, bool& held, const FrameEnd& end, SourceEvent& event) {
  const DecoderHint hint = decoder_take_hint(decoder);
  if (hint != DecoderHint::none) {
    event.kind = SourceEventKind::hint;
    event.hint = hint;
    return true;
  }
  if (held) {
    held = false;
    event.kind =
        end.fault == FrameFault::none ? SourceEventKind::frame : SourceEventKind::frame_dropped;
    event.frame = end;
    return true;
  }
  return false;
}
