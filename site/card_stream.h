// What the site knows of one reader's journal: the cards it has taken,
// without assuming the broker hands them over in order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "site/seq_range.h"
#include "wire/card_message.h"

// Gaps said lost that a stream remembers, so that a card of one coming
// late is still taken; an older one's cards are then taken for repeats.
constexpr std::size_t stream_lost_max = 64;

struct CardStream {
  char reader[reader_name_max + 1];
  char journal[journal_id_size];
  // Every seq up to here is taken, or in lost[].
  std::uint64_t upto;
  // The seqs taken above upto + 1, rising (malloc'd), and beside each
  // since when (monotonic ms) the gap just below it has been open: each gap
  // is said lost on its own clock. A lower gap never opened later than a
  // higher one (the card that opened the higher opened the lower too).
  std::uint64_t* above;
  std::int64_t* since;
  std::size_t above_count;
  std::size_t above_room;
  SeqRange lost[stream_lost_max];
  std::size_t lost_count;
};
