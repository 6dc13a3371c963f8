// The driver's two entry points: the calling contract, the trace of each
// call and the choice of source. WEXOREADER_DEVICE names the source: a GPIO
// chip with the reader's D0 and D1 lines on it, a capture of those lines (a
// VCD file), or text frame lines. Every breach of the calling contract
// aborts, so that a fault in the program cannot hide behind a forgiving
// library; bad settings and bad sources only make open fail.
#include <cstdarg>
#include <cstring>

#include "driver/byte_source.h"
#include "driver/capture_source.h"
#include "driver/file_contents.h"
#include "driver/frame_parser.h"
#include "driver/gpio_source.h"
#include "driver/settings.h"
#include "driver/system.h"
#include "driver/text_source.h"
#include "driver/trace.h"
#include "reader/WexoReader.h"

namespace {

// Neither 0 (the value before open) nor 1 (a boolean mistaken for a handle).
constexpr ReaderHandle given_handle = 0x5745584FU;

enum class State : std::uint8_t { fresh, open, ended };
enum class Kind : std::uint8_t { text, capture, gpio };

struct Library {
  State state;
  LibraryBoolean true_value;
  Trace trace;
  Kind kind;
  ByteSource bytes;  // the text or capture source's bytes
  union {
    TextSource text;
    CaptureSource capture;
    GpioSource gpio;
  };
};

Library library = {};

void breach(const char* what) {
  char text[256];
  format_text(text, sizeof text, "contract breach: %s", what);
  sys::die(text);
}

unsigned result_bits(LibraryBoolean value) { return static_cast<std::uint32_t>(value); }

// The technician's lines, on standard error without a trace: why open
// failed, why the reading ended, a setting's name that is none of ours. A
// trace on standard error says all of it there already.
void tell(const char* format, ...) __attribute__((format(printf, 1, 2)));
void tell(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  if (library.trace.on_standard_error) {
    return;
  }
  char text[600];
  va_list arguments;
  va_start(arguments, format);
  format_list(text, sizeof text, format, arguments);
  va_end(arguments);
  sys::complain(text);
}

// Why open failed, in the trace and told: setting is the variable the
// refusal is about, shown with its value as given when it has one.
LibraryBoolean open_failed(const char* why, const char* setting) {
  library.state = State::ended;
  trace_line(library.trace, "open(handle=0) -> 0: %s\n", why);
  const char* value = sys::environment(setting);
  if (value == nullptr || *value == '\0') {
    tell("cannot open the reader: %s", why);
  } else {
    tell("cannot open the reader (%s=%s): %s", setting, value, why);
  }
  return 0;
}

// Variables that look like settings and are none: said, and ignored.
void check_setting_names() {
  for (const char* const* entry = sys::environment_entries(); *entry != nullptr; ++entry) {
    const char* likely = nullptr;
    if (!unknown_setting(*entry, SettingOwner::driver, sys::environment_ignores_case(), &likely)) {
      continue;
    }
    char text[160];
    format_text(text, sizeof text, "%.*s is no setting%s%s%s: ignored",
                static_cast<int>(std::strcspn(*entry, "=")), *entry, likely != nullptr ? " (" : "",
                likely != nullptr ? likely : "", likely != nullptr ? "?)" : "");
    trace_line(library.trace, "setting: %s\n", text);
    tell("%s", text);
  }
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void open_text(const FrameParser& parser, const char* path, const char* kind) {
  library.kind = Kind::text;
  text_source_open(library.text, library.bytes, parser);
  trace_line(library.trace, "source: text frame lines, %s (%s)\n", path, kind);
}

// A file or FIFO is a capture when its first non-blank byte is '$'. The
// blank lines before it are counted for either reader, and the bytes read
// to find out stay in the chunk for whichever reader it is. A file, read
// to its end if need be, must also look like one or the other.
bool open_stream(const Settings& settings, sys::SourceType type, Reason& why) {
  const bool file = type == sys::SourceType::file;
  const char* kind = file ? "a file" : "a FIFO";
  ByteSource& b = library.bytes;
  FrameParser parser = {};
  parser_reset(parser);
  bool any = false;
  while (bytes_ready(b)) {
    any = true;
    std::uint32_t i = b.pos;
    while (i < b.end && is_blank(b.chunk[i])) {
      ++i;
    }
    if (i < b.end) {
      if (b.chunk[i] != '$') {
        if (file && !looks_like_frame_lines(b, parser, why)) {
          return false;
        }
        break;  // text
      }
      library.kind = Kind::capture;
      Reason opened;
      if (!capture_source_open(library.capture, b, parser.line_number, settings, opened, why)) {
        return false;
      }
      trace_line(library.trace, "source: %s\n", opened.text);
      return true;
    }
    ParsedLine ignored = {};
    while (b.pos < b.end) {
      parser_push(parser, b.chunk[b.pos++], &ignored);
    }
  }
  if (bytes_failed(b, why)) {
    return false;
  }
  if (file && b.pos == b.end && !bytes_ready(b)) {
    set_reason(why, any ? "the file holds only blank lines: a capture is a VCD file, a text source "
                          "holds frame lines"
                        : "the file is empty: a capture is a VCD file, a text source holds frame "
                          "lines");
    return false;
  }
  open_text(parser, settings.device, kind);
  return true;
}

bool open_source(const Settings& settings, Reason& why) {
  sys::File file = -1;
  sys::SourceType type = sys::SourceType::file;
  std::uint32_t error = 0;
  if (!sys::open_source(settings.device, &file, &type, &error)) {
    if (error == 0) {
      set_reason(why, "cannot open the source: not a file, FIFO or device");
    } else {
      set_reason(why, "cannot open the source (error %u: %s)", error, sys::error_text(error));
    }
    return false;
  }
  if (type == sys::SourceType::character_device && gpio_is_chip(file)) {
    library.kind = Kind::gpio;
    Reason opened;
    if (!gpio_source_open(library.gpio, file, settings, opened, why)) {
      return false;
    }
    trace_line(library.trace, "source: %s\n", opened.text);
    // What the lines' levels at the request already say.
    SourceEvent hint = {};
    hint.kind = SourceEventKind::hint;
    hint.hint = decoder_take_hint(library.gpio.decoder);
    if (hint.hint != DecoderHint::none) {
      trace_event(library.trace, hint);
    }
    return true;
  }
  bytes_start(library.bytes, file);
  if (type == sys::SourceType::character_device) {
    // A terminal or serial port: text, read only when the program asks.
    FrameParser parser = {};
    parser_reset(parser);
    open_text(parser, settings.device, "a character device, not a GPIO chip");
    return true;
  }
  return open_stream(settings, type, why);
}

void next_event(SourceEvent& event, Reason& why) {
  switch (library.kind) {
    case Kind::text:
      text_source_next(library.text, event, why);
      return;
    case Kind::capture:
      capture_source_next(library.capture, event, why);
      return;
    case Kind::gpio:
      gpio_source_next(library.gpio, event, why);
      return;
  }
}

// The one deliver-or-drop loop: a source answers with what happened, and
// everything but a whole frame or the end is said in the trace here.
bool next_frame(unsigned char* buffer, Reason& why) {
  SourceEvent event;
  for (;;) {
    next_event(event, why);
    if (event.kind == SourceEventKind::frame) {
      std::memcpy(buffer, event.frame.frame, sizeof event.frame.frame);
      return true;
    }
    if (event.kind == SourceEventKind::ended) {
      return false;
    }
    trace_event(library.trace, event);
  }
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
  Settings settings = {};
  const char* refused = nullptr;
  const bool valid = read_settings(&settings, &refused);
  if (settings.trace != nullptr) {
    trace_start(library.trace, settings.trace);  // without a trace when it cannot
  }
  check_setting_names();
  if (!valid) {
    return open_failed(refused, settings.refused_setting);
  }
  library.true_value = static_cast<LibraryBoolean>(settings.true_value);
  Reason why = {};
  if (!open_source(settings, why)) {
    // A line source refuses its settings before anything else.
    const bool lines = settings.lines_refused != nullptr && library.kind != Kind::text;
    return open_failed(why.text, lines ? settings.refused_setting : "WEXOREADER_DEVICE");
  }
  library.state = State::open;
  *handle = given_handle;
  trace_line(library.trace, "open(handle=0) -> %u, handle=0x%08X\n",
             result_bits(library.true_value), given_handle);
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
  Reason why;  // written only when there is no frame
  if (!next_frame(buffer, why)) {
    library.state = State::ended;
    trace_drops_end(library.trace);
    trace_line(library.trace, "receive(handle=0x%08X, length=3) -> 0: %s\n", handle, why.text);
    tell("the reading ended: %s", why.text);
    return 0;
  }
  if (library.trace.on) {  // every frame passes here: no call while the trace is off
    trace_line(library.trace, "receive(handle=0x%08X, length=3) -> %u, frame=%02X%02X%02X\n",
               handle, result_bits(library.true_value), buffer[0], buffer[1], buffer[2]);
  }
  return library.true_value;
}
