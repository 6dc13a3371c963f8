// The baseline for tools/bench: the same monitor loop written the usual way,
// printf and stdio, over the same driver.
#include <cstdio>

#include "reader/WexoReader.h"

int main() {
  ReaderHandle handle = 0;
  if (WexoReaderOpen(&handle) == 0) {
    std::fputs(
        "Unable to open the reader. Device is probably disconnected, disabled or driver is not "
        "installed.\r\n",
        stdout);
    return 0;
  }
  W26Frame frame = {};
  while (WexoReaderReceiveW26(handle, frame.bytes, w26_frame_length) != 0) {
    std::printf("%3u,%5u\r\n", frame.bytes[0], frame.bytes[1] * 256U + frame.bytes[2]);
  }
  std::fputs("Communication error. Device is probably disconnected.\r\n", stdout);
  return 0;
}
