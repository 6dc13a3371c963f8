// The site's log of cards: one JSON object per line, each card written and
// flushed to the disk before the broker hears that it was taken. Like the
// board's journal: a write that fails part way is cut back to the last
// whole line, and if even that fails the log is broken (sticky: nothing
// more is written). One logbook per log (a lock on the file itself).
#pragma once

#include <cstddef>
#include <cstdint>

struct CardLog {
  int fd = -1;
  std::uint64_t length = 0;  // bytes on the disk, whole lines
  bool broken = false;
  bool needs_person = false;  // what failed is a person's to mend (78)
  char path[4096] = {};
  char error[4600] = {};
};

// Opens PATH (made when not there, 0640), locked; a last line cut short (a
// crash during its write: that card was not acknowledged, it comes again)
// is cut off.
bool card_log_open(CardLog& log, const char* path);
// BYTES (whole lines) at the end, written and flushed to the disk.
bool card_log_append(CardLog& log, const char* bytes, std::size_t length);
// Each line from byte FROM (a line's start) to the end, without its line
// end; stops when LINE says false.
bool card_log_read(CardLog& log, std::uint64_t from,
                   bool (*line)(const char* text, std::size_t length, void* data), void* data);
void card_log_close(CardLog& log);
