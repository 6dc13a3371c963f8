// How many new journals a reader has begun in its current day of the
// logbook's running: the bound on a reader's new streams.
#pragma once

#include <cstdint>

#include "wire/limits.h"

struct ReaderJournals {
  char reader[reader_name_max + 1];
  std::int64_t day_since_ms;  // when its current day began (monotonic ms)
  std::uint32_t made;         // new journals in it
  std::uint64_t refused;      // cards of new journals past the bound, in it
};
