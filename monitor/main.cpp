// cardmon: prints one card line for every 26-bit Wiegand frame the reader
// delivers, until the reader fails; then one diagnostic line and status 0.
#include "monitor/card_line.h"
#include "monitor/output_stream.h"
#include "platform/platform.h"
#include "reader/WexoReader.h"

// Where a failed output check happened, printed in the error report; fixed so
// that a report can be traced back to the line that failed.
constexpr std::uint32_t location_card_line = 0x1;
constexpr std::uint32_t location_open_failure = 0x2;
constexpr std::uint32_t location_communication_failure = 0x3;
constexpr std::uint32_t location_final_write_out = 0x4;

constexpr char open_failure_text[] =
    "Unable to open the reader. Device is probably disconnected, disabled or driver is not "
    "installed.";
constexpr char communication_failure_text[] =
    "Communication error. Device is probably disconnected.";

// The program's whole state: the handle the library gave and the last frame.
ReaderHandle reader_handle;
W26Frame w26_frame;

namespace {

[[noreturn]] void end_with_diagnostic(OutputStream& out, const char* text, std::uint32_t size,
                                      std::uint32_t location) {
  output_text(out, text, size);
  output_line_end(out);
  output_check(out, location);
  output_finish(out, location_final_write_out);
  platform::end_process(0);
}

}  // namespace

int main() {
  platform::start_process();
  OutputStream out = {};

  reader_handle = 0;
  if (WexoReaderOpen(&reader_handle) == 0) {
    end_with_diagnostic(out, open_failure_text, sizeof open_failure_text - 1,
                        location_open_failure);
  }
  while (WexoReaderReceiveW26(reader_handle, w26_frame.bytes, w26_frame_length) != 0) {
    print_card_line(out, w26_frame);
    output_check(out, location_card_line);
  }
  end_with_diagnostic(out, communication_failure_text, sizeof communication_failure_text - 1,
                      location_communication_failure);
}
