// The site's rule for cardmon's cards: a card is (reader, journal, seq);
// one already taken is a repeat; a seq missing below taken ones is a gap,
// which may yet fill (a broker may hand over a card again after newer
// ones) and is said lost once it has stayed open for gap_open_ms or
// gap_open_cards newer cards of its journal; a journal not seen before is
// a new stream, taken from its first card. Nothing here logs or touches a
// file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "site/card_stream.h"

constexpr std::int64_t gap_open_ms = 60000;
constexpr std::size_t gap_open_cards = 100000;

struct CardRule {
  CardStream* streams;  // malloc'd
  std::size_t count;
  std::size_t room;
  std::size_t last;  // the stream found last: the next card is often its
  bool changed;      // since the last card_rule_clean()
};

enum class Verdict {
  taken,
  late,    // taken: in a gap said lost before
  repeat,  // taken before: dropped
  no_room  // no memory for it: not taken
};

// The stream of READER's JOURNAL, made when NEW is set and it is not there
// (nullptr without memory, or when it is not there and NEW is not set).
CardStream* card_rule_stream(CardRule& rule, const char* reader, const char* journal, bool make);
Verdict card_rule_take(CardRule& rule, const char* reader, const char* journal, std::uint64_t seq,
                       std::int64_t now_ms);
// Each gap that has stayed open past the bounds (at NOW_MS) is said lost
// (LOST called with its stream and range) and closed.
void card_rule_close_gaps(CardRule& rule, std::int64_t now_ms,
                          void (*lost)(const CardStream&, SeqRange, void*), void* data);
// SEQ of stream S taken above upto at NOW_MS (false without memory): a
// seq above all opens a gap now; one inside a gap leaves both halves the
// gap's age.
bool card_stream_add_above(CardStream& s, std::uint64_t seq, std::int64_t now_ms);
void card_rule_free(CardRule& rule);
