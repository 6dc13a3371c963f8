// The logbook itself, without the broker: it takes what a topic brings (a
// card or a status, exactly as a board writes it) into the store, each
// card once, committed to the disk before anything is acknowledged, each
// reader's newest status beside it. Every line it says goes to its SAY, a
// repeat run said as one line before the next; what it says of a card or
// a reader (lost, late, refused, a conflict, retired) is kept in the
// store's events as well.
#pragma once

#include <cstddef>
#include <cstdint>

#include "site/card_rule.h"
#include "site/status_book.h"
#include "store/card_store.h"
#include "wire/limits.h"

// Cards the broker may hand over before the logbook acknowledges one, and
// the most it takes in one read of the socket: a read's cards are one
// transaction of the store, committed, then acknowledged. The window holds
// four reads, so that the broker goes on sending while the logbook commits
// (with a window of one read the two took turns); a read of 1000 is a
// quarter of the commits (a WAL sync each) of a read of 250.
constexpr int receive_maximum = 4000;
constexpr int read_cards_max = 1000;

// Repeats come in runs (a board or the broker sending again what was not
// acknowledged): one line for each run of one journal's seqs.
struct RepeatRun {
  char reader[reader_name_max + 1];
  char journal[journal_id_size];
  std::uint64_t first;
  std::uint64_t last;  // 0: no run
};

struct Logbook {
  CardStore store;
  StatusBook statuses;  // each reader's latest status, kept in the store too
  bool failed;          // the disk or the memory failed: nothing more is taken
  RepeatRun repeats;
  // How long a card is kept (ms; 0: for ever), and when the store is next
  // looked at for older ones (ms since 1970).
  std::int64_t keep_ms;
  std::int64_t forget_at;
  // Its link to the broker as the store tells it (the view reads it): its
  // name there (nullptr: an import, no link), whether it is up, when it
  // was last written.
  const char* name;
  bool linked;
  bool link_kept;
  std::int64_t beat_at;
  // Where its lines go (the unit's journal; a test's list).
  void (*say)(const char* line, std::size_t length, void* data);
  void* say_data;
};

// What became of a message.
enum class Taken {
  card,        // a new card, in the batch until the flush
  late,        // a card said lost before, in the batch, said
  repeat,      // a card taken before: dropped, in the repeat run
  conflict,    // a card taken before with other bytes: kept beside it, said
  status,      // a reader's newer status, kept
  old_status,  // an older one, dropped
  retired,     // the reader's status cleared at the broker: no status kept
  refused,     // not what a board writes there: said, not kept
  failed,      // the store or the memory failed: the logbook ends, nothing acknowledged
};

// A line of the logbook's, after the repeat run that waits.
void logbook_say(Logbook& book, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The repeat run that waits, said.
void logbook_say_repeats(Logbook& book);
// A line of what became of READER's cards or status, said and kept in the
// store's events as KIND (lost, late, refused, conflict, retired, ...),
// within the batch; JOURNAL, FIRST and LAST where it is of seqs.
void logbook_event(Logbook& book, const char* kind, const char* reader, const char* journal,
                   std::uint64_t first, std::uint64_t last, const char* format, ...)
    __attribute__((format(printf, 7, 8)));

// A message on TOPIC (retained as the broker says) at NOW (ms since 1970).
Taken logbook_take(Logbook& book, const char* topic, const char* payload, std::size_t length,
                   bool retained, std::int64_t now);
// The batch committed: the cards and statuses taken so far on the disk;
// false (the logbook then ends, with nothing more acknowledged) when they
// cannot be.
bool logbook_flush(Logbook& book);

// The store at ADDRESS (a SQLite file, or a PostgreSQL database with its
// PASSWORD) opened and the statuses it keeps read: 0, or the status to end
// with (1, or 78 for what a person must mend).
int logbook_open(Logbook& book, const char* address, const char* password = nullptr);
// Once a second (NOW: ms since 1970): the repeat run said, the gaps open
// long enough said lost, and once an hour the cards kept long enough
// removed, a batch a tick (forget_batch) until none is left.
constexpr std::int64_t forget_batch = 10000;
void logbook_tick(Logbook& book, std::int64_t now);
// The link to the broker UP or down at NOW, kept in the store when it
// changed (and once a minute while up, so that a logbook gone without a
// word is told from one connected), committed with the next flush.
constexpr std::int64_t link_beat_ms = 60000;
void logbook_link(Logbook& book, bool up, std::int64_t now);

void logbook_close(Logbook& book);
