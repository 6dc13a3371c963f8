// The site's rule for cardmon's cards: a card is (reader, journal, seq);
// one already taken is a repeat; a seq missing below taken ones is a gap,
// which may yet fill (a broker may hand over a card again after newer
// ones) and is said lost once it has stayed open for gap_open_ms or
// gap_open_cards newer cards of its journal; a journal not seen before is
// a new stream, taken from its first card, up to journals_per_day new
// ones a reader may begin in a day of the logbook's running (a reader that
// draws journal after journal, its credentials in a forger's hands, would
// otherwise grow the logbook without end). A stream is found by an index,
// whatever the number of streams. Nothing here logs or touches a file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "site/card_stream.h"
#include "site/reader_journals.h"

constexpr std::int64_t gap_open_ms = 60000;
constexpr std::size_t gap_open_cards = 100000;
// New journals a reader may begin in a day (a board draws one when it is
// made, its state wiped, or its seqs near their end: a few in its life).
constexpr std::uint32_t journals_per_day = 100;
constexpr std::int64_t day_ms = 86400000;

struct CardRule {
  CardStream* streams;  // malloc'd
  std::size_t count;
  std::size_t room;
  // Open addressing over the streams: each slot 0 (empty) or a stream's
  // place + 1; a power of two, at most half full (malloc'd).
  std::uint32_t* slots;
  std::size_t slot_count;
  ReaderJournals* readers;  // the readers' new journals, by name (malloc'd)
  std::size_t reader_count;
  std::size_t reader_room;
  bool changed;  // since the last card_rule_clean()
};

enum class Verdict {
  taken,
  late,          // taken: in a gap said lost before
  repeat,        // taken before: dropped
  journal_over,  // a new journal past the reader's bound for the day: not taken
  no_room        // no memory for it: not taken
};

// The stream of READER's JOURNAL, made when NEW is set and it is not there
// (nullptr without memory, or when it is not there and NEW is not set).
CardStream* card_rule_stream(CardRule& rule, const char* reader, const char* journal, bool make);
Verdict card_rule_take(CardRule& rule, const char* reader, const char* journal, std::uint64_t seq,
                       std::int64_t now_ms);
// The same for a card already in the log (read back at a start): its
// journal counts towards no bound.
Verdict card_rule_take_logged(CardRule& rule, const char* reader, const char* journal,
                              std::uint64_t seq, std::int64_t now_ms);
// How many cards of new journals past its bound READER had refused in its
// current day (0: none, or not a reader seen).
std::uint64_t card_rule_journals_refused(const CardRule& rule, const char* reader);
// Each gap that has stayed open past the bounds (at NOW_MS) is said lost
// (LOST called with its stream and range) and closed.
void card_rule_close_gaps(CardRule& rule, std::int64_t now_ms,
                          void (*lost)(const CardStream&, SeqRange, void*), void* data);
// SEQ of stream S taken above upto at NOW_MS (false without memory): a
// seq above all opens a gap now; one inside a gap leaves both halves the
// gap's age.
bool card_stream_add_above(CardStream& s, std::uint64_t seq, std::int64_t now_ms);
void card_rule_free(CardRule& rule);
