// The cards the site has not taken yet, kept on the board's disk. One
// append-only file of text lines: a card is flushed to the disk before the
// next line is read, so a crash or a power cut loses none and no seq is
// given twice; what the site has taken is noted without a flush (at worst a
// card goes again, and the site drops the repeat).
//
//   cardmon journal 1                 the first line
//   next 43                           the next seq (kept when no card is)
//   card 42 1798092935123 123 12345   seq, UTC ms, facility, card
//   taken 42                          the site's broker acknowledged it
//   lost 17 the journal was full      dropped unsent: a gap the site sees
#pragma once

#include <cstddef>
#include <cstdint>

#include "publish/card_event.h"

struct Journal {
  int fd;
  char path[4096];
  std::uint64_t next_seq;
  // The pending cards, in seq order: a ring of CAPACITY from FIRST.
  CardEvent* cards;
  std::size_t first;
  std::size_t count;
  std::size_t capacity;
  std::size_t limit;        // cards kept at most
  std::size_t records;      // lines in the file, for compaction
  std::uint64_t last_card;  // the highest seq of a card line read back
  char error[4096];         // why the last call failed
};

// Opens DIR/journal (making it when there is none), reads what it keeps,
// and writes it again with only the cards still pending. NOTE is called
// with a line for each thing worth saying (a torn last line, an unreadable
// one).
bool journal_open(Journal& journal, const char* dir, std::size_t limit, void (*note)(const char*));

// The pending card at INDEX (0: the oldest).
const CardEvent& journal_card(const Journal& journal, std::size_t index);

// Gives CARD the next seq and keeps it, on the disk before this returns.
// A full journal first drops its oldest card: its seq lands in DROPPED
// (else 0), and a "lost" line says so.
bool journal_keep(Journal& journal, CardEvent& card, std::uint64_t& dropped);

// The site's broker has SEQ (a seq not pending is ignored).
bool journal_taken(Journal& journal, std::uint64_t seq);

void journal_close(Journal& journal);
