// A log of the logbook's from before its store (one card a line, as the
// boards wrote them, and LOG.status beside it) carried into the store,
// once: each card through the rule, so that a card already there is a
// repeat and none is doubled however often it runs; the log and its files
// then renamed LOG.imported (and so on), so that a unit's start does it
// only once.
#pragma once

#include <cstdint>

#include "site/logbook.h"

struct ImportCount {
  std::uint64_t cards;      // taken
  std::uint64_t repeats;    // in the store already
  std::uint64_t conflicts;  // the key in the store with other fields: kept beside it
  std::uint64_t statuses;
};

// LOG into BOOK's open store at NOW (ms since 1970): 0, said with its
// counts, or the status to end with (said; what was committed before stays,
// and a second run takes the rest).
int log_import(Logbook& book, const char* log, std::int64_t now, ImportCount& count);
