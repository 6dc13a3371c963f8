// The reader library's two entry points. WEXOREADER_DEVICE names the source:
// a GPIO chip with the reader's D0 and D1 lines on it, a capture of those
// lines (a VCD file), or text frame lines. Every breach of the calling
// contract aborts, so that a fault in the program cannot hide behind a
// forgiving library; bad settings and bad sources only make open fail.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/gpio_chip.h"
#include "driver/message.h"
#include "driver/settings.h"
#include "driver/system.h"
#include "driver/text_source.h"
#include "driver/vcd_reader.h"
#include "driver/wiegand.h"
#include "reader/WexoReader.h"

namespace {

// Neither 0 (the value before open) nor 1 (a boolean mistaken for a handle).
constexpr ReaderHandle given_handle = 0x5745584FU;

enum class State { fresh, open, ended };
enum class Kind { text, capture, gpio };

struct Library {
  State state;
  LibraryBoolean true_value;
  bool tracing;
  sys::File trace;
  Kind kind;

  // Text and capture: the bytes of the source, a chunk at a time.
  sys::File source;
  bool at_end;
  std::uint32_t pos;
  std::uint32_t end;
  unsigned char chunk[4096];

  FrameParser parser;
  VcdReader vcd;
  WiegandDecoder decoder;
  bool capture_over;  // the decoder has had the capture's end
  GpioSource gpio;
};

Library library = {};

void breach(const char* message) {
  char text[256];
  // Cut short at worst; the message stays readable.
  static_cast<void>(std::snprintf(text, sizeof text, "contract breach: %s", message));
  sys::die(text);
}

// printf-style, so that the compiler checks every trace format.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

void trace(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  if (!library.tracing) {
    return;
  }
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  const int n = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (n > 0) {
    const auto size = static_cast<std::uint32_t>(n) < sizeof text ? static_cast<std::uint32_t>(n)
                                                                  : sizeof text - 1;
    sys::append_trace(library.trace, text, size);
  }
}

bool read_true_value(LibraryBoolean* value) {
  const char* text = sys::environment("WEXOREADER_TRUE");
  if (text == nullptr || *text == '\0') {
    *value = 1;
    return true;
  }
  char* end = nullptr;
  const unsigned long long number = std::strtoull(text, &end, 0);
  if (*text == '-' || *end != '\0' || number == 0 || number > 0xFFFFFFFFULL) {
    return false;
  }
  *value = static_cast<LibraryBoolean>(static_cast<std::uint32_t>(number));
  return true;
}

unsigned result_bits(LibraryBoolean value) { return static_cast<std::uint32_t>(value); }

LibraryBoolean open_failed(const char* why) {
  library.state = State::ended;
  trace("open(handle=0) -> 0: %s\n", why);
  return 0;
}

LibraryBoolean receive_failed(ReaderHandle handle, const char* why) {
  library.state = State::ended;
  trace("receive(handle=0x%08X, length=3) -> 0: %s\n", handle, why);
  return 0;
}

LibraryBoolean delivered(ReaderHandle handle, const unsigned char* buffer) {
  trace("receive(handle=0x%08X, length=3) -> %u, frame=%02X%02X%02X\n", handle,
        result_bits(library.true_value), buffer[0], buffer[1], buffer[2]);
  return library.true_value;
}

// Reads the next chunk of a text or capture source: false on a read error,
// with the system's text in why.
bool fill(char* why, std::uint32_t size) {
  std::uint32_t error = 0;
  const std::int32_t n =
      sys::read_source(library.source, library.chunk, sizeof library.chunk, &error);
  if (n < 0) {
    message(why, size, "read error %u (%s)", error, sys::error_text(error));
    return false;
  }
  library.pos = 0;
  library.end = static_cast<std::uint32_t>(n);
  library.at_end = n == 0;
  return true;
}

// --- Text frame lines --------------------------------------------------------

// A line worth delivering is copied out; a corrupted one is dropped, as the
// real reader drops a frame that fails its checks.
bool deliver_line(const ParsedLine& line, unsigned char* buffer) {
  if (line.kind == LineKind::frame) {
    std::memcpy(buffer, line.frame, sizeof line.frame);
    return true;
  }
  if (line.kind == LineKind::corrupted) {
    const unsigned long number =
        line.number > 0xFFFFFFFFU ? 0xFFFFFFFFUL : static_cast<unsigned long>(line.number);
    trace("drop(line=%lu): %s\n", number, line.reason);
  }
  return false;
}

LibraryBoolean receive_text(ReaderHandle handle, unsigned char* buffer) {
  ParsedLine line = {};
  for (;;) {
    while (library.pos < library.end) {
      // A whole frame line in the chunk is taken at once; anything else a
      // byte at a time.
      if (const std::uint32_t taken = parser_take_frame_line(
              library.parser, library.chunk + library.pos, library.end - library.pos, &line)) {
        library.pos += taken;
        if (deliver_line(line, buffer)) {
          return delivered(handle, buffer);
        }
        continue;
      }
      if (parser_push(library.parser, library.chunk[library.pos++], &line) &&
          deliver_line(line, buffer)) {
        return delivered(handle, buffer);
      }
    }
    if (library.at_end) {
      return receive_failed(handle, "end of source");
    }
    char why[96];
    if (!fill(why, sizeof why)) {
      return receive_failed(handle, why);
    }
    if (library.at_end && parser_finish(library.parser, &line) && deliver_line(line, buffer)) {
      return delivered(handle, buffer);
    }
  }
}

// --- Decoded lines: a capture or a GPIO chip ---------------------------------

void trace_drop(const FrameEnd& end) {
  trace("drop(bits=%u, start=%llu.%06llu s): %s\n", end.bits,
        static_cast<unsigned long long>(end.start / 1000000000U),
        static_cast<unsigned long long>(end.start % 1000000000U / 1000U),
        frame_fault_text(end.fault));
}

bool read_line_settings(LineSettings* settings) {
  const char* why = nullptr;
  if (!parse_lines(sys::environment("WEXOREADER_LINES"), settings, &why) ||
      !parse_active(sys::environment("WEXOREADER_ACTIVE"), settings, &why) ||
      !parse_gap(sys::environment("WEXOREADER_FRAME_GAP_MS"), settings, &why)) {
    open_failed(why);
    return false;
  }
  return true;
}

bool decode_item(const VcdItem& item, FrameEnd* end) {
  library.capture_over = item.kind == VcdItemKind::ended;
  return vcd_decode(library.decoder, item, end);
}

// Blocks until a frame of the capture ends (true) or the capture does.
bool next_capture_frame(FrameEnd* end, char* why, std::uint32_t size) {
  VcdItem item = {};
  while (!library.capture_over) {
    while (library.pos < library.end && !library.capture_over) {
      if (vcd_push(library.vcd, library.chunk[library.pos++], &item) != VcdItemKind::none &&
          decode_item(item, end)) {
        return true;
      }
    }
    if (library.capture_over) {
      break;
    }
    if (library.at_end) {
      while (vcd_finish(library.vcd, &item) != VcdItemKind::none) {
        if (decode_item(item, end)) {
          return true;
        }
        if (library.capture_over) {
          break;
        }
      }
      break;
    }
    if (!fill(why, size)) {
      return false;
    }
  }
  const VcdReader& r = library.vcd;
  if (r.error == nullptr) {
    message(why, size, "end of capture");
  } else {
    message(why, size, "capture ends at line %llu: %s",
            static_cast<unsigned long long>(r.error_line), r.error);
  }
  return false;
}

LibraryBoolean receive_decoded(ReaderHandle handle, unsigned char* buffer) {
  FrameEnd end = {};
  char why[128];
  for (;;) {
    bool frame = false;
    if (library.kind == Kind::gpio) {
      frame = gpio_next_frame(library.gpio, &end);
      if (!frame) {
        const std::uint32_t code = library.gpio.error;
        if (code == 0) {
          message(why, sizeof why, "GPIO line request ended");
        } else {
          message(why, sizeof why, "GPIO read error %u (%s)", code, sys::error_text(code));
        }
      }
    } else {
      frame = next_capture_frame(&end, why, sizeof why);
    }
    if (!frame) {
      return receive_failed(handle, why);
    }
    if (end.fault == FrameFault::none) {
      std::memcpy(buffer, end.frame, sizeof end.frame);
      return delivered(handle, buffer);
    }
    trace_drop(end);
  }
}

// --- Opening ---------------------------------------------------------------------

void describe_wire(char* text, std::uint32_t size, int k) {
  const VcdWire& w = library.vcd.wire[k];
  message(text, size, "D%d variable %u (code %.*s)", k, w.index, static_cast<int>(w.id_length),
          w.id);
}

// Reads the capture's header, up to $enddefinitions.
bool open_capture() {
  LineSettings settings = {};
  if (!read_line_settings(&settings)) {
    return false;
  }
  vcd_reset(library.vcd, settings, library.parser.line_number);
  VcdItem item = {};
  char why[160];
  while (!library.vcd.in_body && !library.vcd.ended) {
    while (library.pos < library.end && !library.vcd.in_body && !library.vcd.ended) {
      vcd_push(library.vcd, library.chunk[library.pos++], &item);
    }
    if (library.vcd.in_body || library.vcd.ended) {
      break;
    }
    if (library.at_end) {
      vcd_finish(library.vcd, &item);
    } else if (!fill(why, sizeof why)) {
      open_failed(why);
      return false;
    }
  }
  const VcdReader& r = library.vcd;
  if (!r.in_body) {
    if (r.error_wire >= 0) {
      const LineSelector& want = settings.line[r.error_wire];
      message(why, sizeof why, "capture: D%d %s%s%s: %s", r.error_wire,
              want.numbered ? "variable " : "\"", want.name, want.numbered ? "" : "\"", r.error);
    } else {
      message(why, sizeof why, "capture: line %llu: %s",
              static_cast<unsigned long long>(r.error_line), r.error);
    }
    open_failed(why);
    return false;
  }
  decoder_reset(library.decoder, std::uint64_t{settings.gap_ms} * 1000000U, LineLevel::unknown,
                LineLevel::unknown, 0);
  char wires[2][96];
  describe_wire(wires[0], sizeof wires[0], 0);
  describe_wire(wires[1], sizeof wires[1], 1);
  trace("source: capture, %s, %s, 1 time unit = %llu/%llu ns, active %s, frame gap %u ms\n",
        wires[0], wires[1], static_cast<unsigned long long>(r.mul),
        static_cast<unsigned long long>(r.div), settings.active_high ? "high" : "low",
        settings.gap_ms);
  library.kind = Kind::capture;
  return true;
}

bool open_gpio() {
  LineSettings settings = {};
  if (!read_line_settings(&settings)) {
    return false;
  }
  char text[384];
  if (!gpio_open(library.gpio, library.source, settings, text, sizeof text)) {
    open_failed(text);
    return false;
  }
  trace("source: %s\n", text);
  library.kind = Kind::gpio;
  return true;
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A file or FIFO is a capture when its first non-blank byte is '$'; the
// bytes read to find out stay in the chunk for whichever reader it is.
bool open_stream() {
  parser_reset(library.parser);
  for (;;) {
    char why[96];
    if (!fill(why, sizeof why)) {
      open_failed(why);
      return false;
    }
    for (std::uint32_t i = 0; i < library.end; ++i) {
      if (!is_blank(library.chunk[i])) {
        return library.chunk[i] == '$' ? open_capture() : true;
      }
    }
    if (library.at_end) {
      return true;  // blank or empty: text without frames
    }
    // All blank: the text parser counts its lines, for either reader.
    ParsedLine ignored = {};
    while (library.pos < library.end) {
      parser_push(library.parser, library.chunk[library.pos++], &ignored);
    }
  }
}

bool open_source(const char* path) {
  sys::SourceType type = sys::SourceType::stream;
  std::uint32_t error = 0;
  if (!sys::open_source(path, &library.source, &type, &error)) {
    char why[160];
    if (error == 0) {
      message(why, sizeof why, "cannot open the source: not a file, FIFO or device");
    } else {
      message(why, sizeof why, "cannot open the source (error %u: %s)", error,
              sys::error_text(error));
    }
    open_failed(why);
    return false;
  }
  library.kind = Kind::text;
  if (type == sys::SourceType::character_device) {
    if (gpio_is_chip(library.source)) {
      return open_gpio();
    }
    parser_reset(library.parser);
    return true;
  }
  return open_stream();
}

}  // namespace

extern "C" LibraryBoolean WINAPI WexoReaderOpen(ReaderHandle* handle) {
  if (library.state != State::fresh) {
    breach("WexoReaderOpen called more than once");
  }
  if (handle == nullptr) {
    breach("WexoReaderOpen called with a null handle address");
  }
  if (*handle != 0) {
    breach("WexoReaderOpen called with the handle variable not 0");
  }
  const char* trace_path = sys::environment("WEXOREADER_TRACE");
  if (trace_path != nullptr && *trace_path != '\0') {
    if (!sys::open_trace(trace_path, &library.trace)) {
      library.state = State::ended;
      sys::complain("cannot open WEXOREADER_TRACE");  // the trace cannot say it
      return 0;
    }
    library.tracing = true;
  }
  if (!read_true_value(&library.true_value)) {
    return open_failed("WEXOREADER_TRUE must be a non-zero 32-bit number");
  }
  const char* path = sys::environment("WEXOREADER_DEVICE");
  if (path == nullptr || *path == '\0') {
    return open_failed("WEXOREADER_DEVICE not set");
  }
  if (!open_source(path)) {
    return 0;
  }
  library.state = State::open;
  *handle = given_handle;
  trace("open(handle=0) -> %u, handle=0x%08X\n", result_bits(library.true_value), given_handle);
  return library.true_value;
}

extern "C" LibraryBoolean WINAPI WexoReaderReceiveW26(ReaderHandle handle, unsigned char* buffer,
                                                      std::int32_t length) {
  if (library.state == State::fresh) {
    breach("WexoReaderReceiveW26 called before a successful WexoReaderOpen");
  }
  if (library.state == State::ended) {
    breach("WexoReaderReceiveW26 called after a false result");
  }
  if (handle != given_handle) {
    breach("WexoReaderReceiveW26 called with a handle the library did not give");
  }
  if (length != w26_frame_length) {
    breach("WexoReaderReceiveW26 called with a length other than 3");
  }
  if (buffer == nullptr) {
    breach("WexoReaderReceiveW26 called with a null buffer");
  }
  return library.kind == Kind::text ? receive_text(handle, buffer)
                                    : receive_decoded(handle, buffer);
}
