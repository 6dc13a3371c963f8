// The simulated reader library: a stand-in for the vendor's closed driver,
// behaving as the program expects the real one to. Frames come from the file,
// FIFO or character device named by WEXOREADER_DEVICE; every breach of the
// calling contract aborts, so that a fault in the program cannot hide behind
// a forgiving library.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "reader/WexoReader.h"
#include "simulator/frame_parser.h"
#include "simulator/system.h"

namespace {

// Neither 0 (the value before open) nor 1 (a boolean mistaken for a handle).
constexpr ReaderHandle given_handle = 0x5745584FU;

// A failed open or receive moves to ended, and nothing moves on from there: the first false result
// is final.
enum class State { fresh, open, ended };

// The bytes of chunk from pos up to end are read but not yet parsed. They stay there between
// receive calls, so one read can serve many frames.
struct Library {
  State state;
  LibraryBoolean true_value;
  sim::File source;
  // Kept apart from State because the last line may still yield a frame: the end is then reported
  // by the next receive call.
  bool at_end;
  bool tracing;
  sim::File trace;
  std::uint32_t pos;
  std::uint32_t end;
  FrameParser parser;
  unsigned char chunk[4096];
};

Library library = {State::fresh, 1, 0, false, false, 0, 0, 0, {}, {}};

// Does not return, since sim::die does not: each check in the entry points can rely on those
// before it.
void breach(const char* message) {
  char text[256];
  // Cut short at worst; the message stays readable.
  static_cast<void>(std::snprintf(text, sizeof text, "contract breach: %s", message));
  sim::die(text);
}

// An unset or empty variable leaves tracing off; a trace that was asked for but cannot be opened
// stops the program.
void trace_open() {
  const char* path = sim::environment("WEXOREADER_TRACE");
  if (path == nullptr || *path == '\0') {
    return;
  }
  if (!sim::open_trace(path, &library.trace)) {
    sim::die("cannot open WEXOREADER_TRACE");
  }
  library.tracing = true;
}

// printf-style, so that the compiler checks every trace format.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

void trace(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  if (!library.tracing) {
    return;
  }
  char text[256];
  va_list arguments;
  va_start(arguments, format);
  const int n = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (n > 0) {
    // vsnprintf gives the length the whole text would have had: for 300, the 255 characters that
    // fit are written, without the terminator.
    const auto size = static_cast<std::uint32_t>(n) < sizeof text ? static_cast<std::uint32_t>(n)
                                                                  : sizeof text - 1;
    sim::append_trace(library.trace, text, size);
  }
}

// Lets a run choose which non-zero value means true, so that a caller comparing with 1 shows
// itself.
LibraryBoolean read_true_value() {
  const char* text = sim::environment("WEXOREADER_TRUE");
  if (text == nullptr || *text == '\0') {
    return 1;
  }
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 0);
  // strtoull accepts a minus sign and wraps the value, hence the look at the first character. A
  // number too big for it comes back as its maximum, which the upper limit refuses.
  if (*text == '-' || *end != '\0' || value == 0 || value > 0xFFFFFFFFULL) {
    sim::die("WEXOREADER_TRUE must be a non-zero 32-bit number");
  }
  // 0xFFFFFFFF becomes -1 here, so a true result may be negative.
  return static_cast<LibraryBoolean>(static_cast<std::uint32_t>(value));
}

// For %u in the traces: a result of -1 is printed as 4294967295.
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

// A line worth delivering is copied out; a corrupted one is dropped, as the
// real reader drops a frame that fails its checks.
bool deliver(const ParsedLine& line, unsigned char* buffer) {
  if (line.kind == LineKind::frame) {
    std::memcpy(buffer, line.frame, sizeof line.frame);
    return true;
  }
  if (line.kind == LineKind::corrupted) {
    // unsigned long has 32 bits on Windows: a higher line number is shown as 4294967295 instead of
    // wrapping round.
    const unsigned long number =
        line.number > 0xFFFFFFFFU ? 0xFFFFFFFFUL : static_cast<unsigned long>(line.number);
    trace("drop(line=%lu): %s\n", number, line.reason);
  }
  // False sends the receive loop on to the next byte, so a dropped line costs the caller nothing
  // but time.
  return false;
}

LibraryBoolean delivered(ReaderHandle handle, const unsigned char* buffer) {
  trace("receive(handle=0x%08X, length=3) -> %u, frame=%02X%02X%02X\n", handle,
        result_bits(library.true_value), buffer[0], buffer[1], buffer[2]);
  return library.true_value;
}

}  // namespace

extern "C" LibraryBoolean WINAPI WexoReaderOpen(ReaderHandle* handle) {
  // A failed open leaves the state at ended, so trying again is a breach too.
  if (library.state != State::fresh) {
    breach("WexoReaderOpen called more than once");
  }
  if (handle == nullptr) {
    breach("WexoReaderOpen called with a null handle address");
  }
  if (*handle != 0) {
    breach("WexoReaderOpen called with the handle variable not 0");
  }
  library.true_value = read_true_value();
  trace_open();
  const char* path = sim::environment("WEXOREADER_DEVICE");
  if (path == nullptr || *path == '\0') {
    return open_failed("WEXOREADER_DEVICE not set");
  }
  if (!sim::open_source(path, &library.source)) {
    return open_failed("cannot open the source");
  }
  parser_reset(library.parser);
  // Set only once the source is open; the failures above end the library instead and leave the
  // caller's handle at 0.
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
  ParsedLine line = {};
  for (;;) {
    // Leftover bytes go before a new read. pos has already passed the byte that completed a line,
    // so the next call resumes right after it.
    while (library.pos < library.end) {
      if (parser_push(library.parser, library.chunk[library.pos++], &line) &&
          deliver(line, buffer)) {
        return delivered(handle, buffer);
      }
    }
    if (library.at_end) {
      return receive_failed(handle, "end of source");
    }
    std::uint32_t error = 0;
    const std::int32_t n =
        sim::read_source(library.source, library.chunk, sizeof library.chunk, &error);
    if (n < 0) {
      char why[64];
      static_cast<void>(std::snprintf(why, sizeof why, "read error %u", error));
      return receive_failed(handle, why);
    }
    library.pos = 0;
    library.end = static_cast<std::uint32_t>(n);
    // The last line may lack its line end, so the parser is asked once for what it holds. If that
    // gives no frame, the loop turns again with an empty chunk and at_end reports the end.
    if (n == 0) {
      library.at_end = true;
      if (parser_finish(library.parser, &line) && deliver(line, buffer)) {
        return delivered(handle, buffer);
      }
    }
  }
}
