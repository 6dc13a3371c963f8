// Any bytes as a capture, under settings taken from the input's first
// bytes: the reader and decoder must never crash, never grow, and deliver
// only whole 26-bit frames whose parity holds, whose gap has passed (none
// at the capture's end) and whose timing is a reader's under the window
// taken from the input too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "driver/capture_source.h"
#include "driver/settings.h"
#include "driver/vcd_reader.h"
#include "driver/wiegand_decoder.h"

namespace {

void check(const WiegandDecoder& d, const FrameEnd& end) {
  if (end.fault != FrameFault::none) {
    if (end.bits == w26_bits && end.fault == FrameFault::bit_count) {
      std::abort();
    }
    return;
  }
  unsigned char again[3];
  const std::uint32_t bits = w26_pack(end.frame[0], end.frame[1] << 8U | end.frame[2]);
  if (end.bits != w26_bits || !w26_unpack(bits, again) || (d.bits & 0x3FFFFFFU) != bits ||
      end.start > d.now) {
    std::abort();
  }
  // 26 bits have 25 intervals and a width each: all inside the window, and
  // regular; the frame lasts at least its 25 shortest intervals.
  const WiegandTiming& s = end.seen;
  const WiegandTiming& w = d.window;
  if (s.interval_min < w.interval_min || s.interval_max > w.interval_max ||
      s.interval_max > 2 * s.interval_min + w.jitter || s.pulse_min < w.pulse_min ||
      s.pulse_max > w.pulse_max || s.pulse_max == 0 ||
      end.start + 25 * s.interval_min > d.last_bit) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  LineSettings settings = {};
  const char* why = nullptr;
  // Names or numbers, as a user may give them.
  static const char* const lines[] = {"D0,D1", "0,1", "1,0", "a,b", "D1,D0", "!,\""};
  if (!parse_lines(lines[data[0] % 6], &settings, &why) ||
      !parse_active((data[0] & 0x80) != 0 ? "high" : "low", &settings, &why)) {
    std::abort();
  }
  settings.gap_ms = 1 + data[1] % 50;
  // The default window, or one narrowed or widened by the input.
  settings.timing = wiegand_reader_timing;
  if ((data[1] & 0x80) != 0) {
    settings.timing.pulse_max = std::uint64_t{1000} * (1 + data[0] % 64);
    settings.timing.interval_min = std::uint64_t{1000} * (data[1] % 8);
    settings.timing.jitter = std::uint64_t{100000} * (data[0] % 8);
  }
  VcdReader reader = {};
  vcd_reset(reader, settings, 1);
  WiegandDecoder decoder = {};
  decoder_reset(decoder, std::uint64_t{settings.gap_ms} * 1000000U, LineLevel::unknown,
                LineLevel::unknown, 0);
  decoder_window(decoder, settings.timing);
  VcdItem item = {};
  FrameEnd end = {};
  for (std::size_t i = 2; i < size; ++i) {
    if (vcd_push(reader, data[i], &item) != VcdItemKind::none &&
        capture_decode(decoder, item, &end)) {
      check(decoder, end);
    }
  }
  for (;;) {
    const VcdItemKind kind = vcd_finish(reader, &item);
    if (capture_decode(decoder, item, &end)) {
      check(decoder, end);
      if (kind == VcdItemKind::ended && end.fault == FrameFault::none) {
        std::abort();  // a frame the end cut is never a card
      }
    }
    if (kind == VcdItemKind::ended) {
      break;
    }
  }
  return 0;
}
