// The decoder that turns the level changes of a reader's D0 and D1 lines
// into Wiegand frames. It knows nothing of where the changes come from (a
// GPIO chip, a capture) nor of the settings that chose them: it is fed
// changes with their times and told when time passes, and answers in
// frame ends and hints that its callers put into words.
#pragma once

#include <cstdint>

#include "driver/decoder_hint.h"
#include "driver/frame_end.h"
#include "driver/w26_frame.h"
#include "driver/wiegand_timing.h"

// A pulse shorter than this is noise, not a bit.
constexpr std::uint64_t wiegand_min_pulse_ns = 5000;
// A line active for longer than any pulse is a wrong active level or a
// stuck line.
constexpr std::uint64_t wiegand_long_active_ns = 100000000;
// A frame ends when no bit has started for this many of its longest
// intervals (or for the gap, if that is sooner).
constexpr std::uint64_t wiegand_intervals_to_end = 4;
// Bits kept of a frame of any length; a longer one is only counted.
constexpr std::uint32_t wiegand_max_kept_bits = 64;
constexpr std::uint64_t no_deadline = ~std::uint64_t{0};

enum class LineLevel : std::uint8_t { unknown, inactive, active };

struct WiegandDecoder {
  std::uint64_t gap_ns;  // a frame ends when no bit has started for this long at most
  std::uint64_t now;     // the latest time seen; time never goes back
  LineLevel level[2];    // D0, D1
  bool armed;            // both lines have been inactive together

  // A pulse that has started but is not yet known to be a bit.
  bool pulse_pending;
  bool pulse_counted;  // already taken as a bit: it lasted long enough
  std::uint8_t pulse_line;
  std::uint64_t pulse_start;

  // The frame in progress.
  bool in_frame;
  bool both_active;
  bool lost;
  std::uint32_t count;     // bits, saturating
  std::uint64_t bits;      // the first 64 bits, first bit most significant
  std::uint64_t start;     // when the frame's first bit (or fault) came
  std::uint64_t last_bit;  // when its last bit started
  bool begun_before;       // it may have begun before reading started
  // Its pulses' widths and its bits' intervals, shortest and longest
  // (shortest at no_deadline while there is none).
  WiegandTiming seen;

  WiegandTiming window;  // a reader's timing: a frame outside it is dropped

  // When the source started reading (0: not known), and whether a frame
  // has started since.
  std::uint64_t reading_from;
  bool framed;

  // A likely wiring or settings mistake, said once per source: kept until
  // the source takes it.
  DecoderHint hint;
  bool hinted;
  bool start_seen;                // both levels have been known
  std::uint64_t active_since[2];  // no_deadline: inactive, or since an unknown time
};

// levels: what the source knows at its start (unknown where it knows
// nothing yet).
void decoder_reset(WiegandDecoder& decoder, std::uint64_t gap_ns, LineLevel d0, LineLevel d1,
                   std::uint64_t now);

// The timing a frame must show to be delivered (reset gives the default).
void decoder_window(WiegandDecoder& decoder, const WiegandTiming& window);

// The source started reading at this time: a first frame whose first bit
// comes within the gap after it may have begun before, and is dropped.
void decoder_reading_from(WiegandDecoder& decoder, std::uint64_t at);

// Time has reached now with no change before it. True when a frame ended
// on the way; *end then says how. Call before every change, with its time.
bool decoder_advance(WiegandDecoder& decoder, std::uint64_t now, FrameEnd* end);

// Line 0 (D0) or 1 (D1) became active or inactive at the time of the last
// advance.
void decoder_change(WiegandDecoder& decoder, unsigned line, bool active);

// The source lost events just before the time of the last advance: the
// frame they fell in is dropped.
void decoder_lost(WiegandDecoder& decoder);

// The source has ended: the frame in progress, whose gap has not passed,
// ends with it, dropped as cut.
bool decoder_finish(WiegandDecoder& decoder, FrameEnd* end);

// When decoder_advance must next be called if no change comes first, or
// no_deadline while no frame is in progress.
std::uint64_t decoder_deadline(const WiegandDecoder& decoder);

// The hint the decoder has seen, once: DecoderHint::none after that.
DecoderHint decoder_take_hint(WiegandDecoder& decoder);
