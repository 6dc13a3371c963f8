// The site's rule for cardmon's cards, over the store: a card is (reader,
// journal, seq), the store's key, so a card taken before is a repeat, and
// one with that key but other bytes is a conflict, kept beside the card it
// met (a journal restored from a backup, a board cloned: both are real
// cards). A seq missing below taken ones is a gap, which may yet fill (a
// broker may hand over a card again after newer ones) and is said lost
// once it has stayed open for gap_open_ms or gap_open_cards newer cards of
// its journal; a card of a gap said lost is late, and taken. A journal not
// seen before is a new stream from seq 1, up to journals_per_day new ones
// a reader may begin in a day (a reader that draws journal after journal,
// its credentials in a forger's hands, would otherwise fill the store).
// Whatever seqs a forger sends, no genuine card is taken for a repeat: a
// card is dropped only when its key is in the store, or was (removed as
// old) below its stream's top and in no gap. Nothing here says anything.
#pragma once

#include <cstddef>
#include <cstdint>

#include "site/seq_range.h"
#include "store/card_store.h"
#include "wire/card_message.h"

constexpr std::int64_t gap_open_ms = 60000;
constexpr std::int64_t gap_open_cards = 100000;
// New journals a reader may begin in a day (a board draws one when it is
// made, its state wiped, or its seqs near their end: a few in its life).
constexpr std::int64_t journals_per_day = 100;
constexpr std::int64_t day_ms = 86400000;

enum class Verdict {
  taken,
  late,          // taken: in a gap said lost before
  repeat,        // taken before: dropped
  conflict,      // the key taken before with other bytes: kept beside it
  journal_over,  // a new journal past the reader's bound for the day: not taken
  failed         // the store failed: nothing more is taken (its error says why)
};

struct CardTake {
  Verdict verdict;
  // journal_over: the reader's cards refused so in its day, this one in.
  std::int64_t refused;
  // conflict: the card it met, as the store has it.
  char met[card_message_max + 1];
  std::size_t met_length;
  // conflict: false when this very conflict was kept before (a repeat).
  bool new_conflict;
};

// CARD (LINE, LENGTH bytes, as the board wrote it), taken at NOW_MS (ms
// since 1970) within the store's batch. BOUNDED: a new journal counts
// towards its reader's bound (not for a log carried over).
CardTake card_rule_take(CardStore& store, const CardMessage& card, const char* line,
                        std::size_t length, std::int64_t now_ms, bool bounded);
// The cards, conflicts and events the logbook took before BEFORE_MS (ms
// since 1970), removed, at most LIMIT of each, the oldest first, within
// the store's batch: REMOVED how many cards. Their streams and gaps stay:
// a card removed that comes again is a repeat, and no gap opens for it.
bool card_rule_forget(CardStore& store, std::int64_t before_ms, std::int64_t limit,
                      std::int64_t& removed);
// Each gap that has stayed open past the bounds at NOW_MS said lost (LOST
// called with its reader, journal and range), within the store's batch;
// false when the store failed.
bool card_rule_close_gaps(CardStore& store, std::int64_t now_ms,
                          void (*lost)(const char* reader, const char* journal, SeqRange, void*),
                          void* data);
