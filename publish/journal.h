// The cards the site has not taken yet, kept on the board's disk. One
// append-only file of text lines: a card is flushed to the disk before it
// is sent, so a crash or a power cut loses none and no seq is given twice;
// what the site has taken is noted without a flush (at worst a card goes
// again, and the site drops the repeat).
//
//   cardmon journal 1                     the first line
//   id 5f0c9a…(32 hex digits)             the journal's identity
//   next 43                               the next seq (kept when no card is)
//   card 42 1798092935123 123 12345 1     seq, UTC ms, facility, card, clock set
//   taken 42 1798092936001                the site's broker acknowledged it, then
//   site 42 1798092936001                 the last card the site took, and when
//                                         (kept when the file is written again)
//   lost 17 the journal was full          dropped unsent: a gap the site sees
//
// A journal's id is drawn from the kernel's random source when it is made:
// the site's cards are (reader, journal, seq), so a board replaced or a
// journal wiped is a new stream, not a repeat of the old one's seqs.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "wire/card_event.h"
#include "wire/payload.h"

// seq stays exact as a JSON number (a double's 53 bits); a journal near the
// end of them starts a new id once the site has taken all its cards.
constexpr std::uint64_t journal_seq_renew = seq_max - (std::uint64_t{1} << 32);

struct Journal {
  int fd;
  int lock_fd;  // holds the journal's lock: one publisher per journal
  char path[4096];
  char id[journal_id_size];
  std::uint64_t next_seq;
  // The pending cards, in seq order: a ring of CAPACITY from FIRST.
  CardEvent* cards;
  std::size_t first;
  std::size_t count;
  std::size_t capacity;
  std::size_t limit;        // cards kept at most
  std::size_t records;      // lines in the file, for compaction
  std::uint64_t last_card;  // the highest seq of a card line read back
  std::uint64_t site_seq;   // the card the site took last (0: none yet)
  std::int64_t site_ms;     // and when (UTC ms)
  off_t size;               // the file's bytes, all whole records
  // A write that failed part way and could not be cut back: nothing more
  // is written (a record after a torn one would not be read back).
  bool broken;
  bool needs_person;  // the last failure is one a restart cannot mend
  char error[4096];   // why the last call failed
};

// Opens DIR/journal (making it when there is none) and locks it, reads what
// it keeps, and writes it again with only the cards still pending. NOTE is
// called with a line for each thing worth saying (a new journal, a torn
// last line). A line that cannot be read stops it: its seqs are unknown.
bool journal_open(Journal& journal, const char* dir, std::size_t limit, void (*note)(const char*));

// The pending card at INDEX (0: the oldest).
const CardEvent& journal_card(const Journal& journal, std::size_t index);

// Gives each of the COUNT CARDS the next seq and keeps them, on the disk
// (one write, one flush) before this returns. A full journal first drops
// its oldest cards: how many in DROPPED, from seq FIRST_DROPPED, each with a
// "lost" line. On a failure nothing of these cards is kept.
bool journal_keep(Journal& journal, CardEvent* cards, std::size_t count, std::size_t& dropped,
                  std::uint64_t& first_dropped);

// The site's broker has SEQ, at TIME_MS (UTC); a seq not pending is ignored.
bool journal_taken(Journal& journal, std::uint64_t seq, std::int64_t time_ms);

// Reads DIR/journal for a person to look at: no lock, nothing written.
// False with journal.error when there is none or it cannot be read.
bool journal_inspect(Journal& journal, const char* dir);

void journal_close(Journal& journal);
