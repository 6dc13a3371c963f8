// The logbook itself, without the broker: it takes what a topic brings (a
// card or a status, exactly as a board writes it), keeps each card once in
// the log, flushed before anything is acknowledged, each reader's newest
// status beside it, and at a start recovers what it has taken from its
// state and the log's lines after it. Every line it says goes to its SAY,
// a repeat run said as one line before the next.
#pragma once

#include <cstddef>
#include <cstdint>

#include "site/card_log.h"
#include "site/card_rule.h"
#include "site/status_book.h"
#include "wire/limits.h"

// Cards the broker may hand over before the logbook acknowledges one, and
// the most it takes in one read of the socket: a read's cards are written
// with one write and one flush, then acknowledged. The window holds four
// reads, so that the broker goes on sending while the logbook flushes (with
// a window of one read the two took turns).
constexpr int receive_maximum = 1000;
constexpr int read_cards_max = 250;

// Repeats come in runs (a board or the broker sending again what was not
// acknowledged): one line for each run of one journal's seqs.
struct RepeatRun {
  char reader[reader_name_max + 1];
  char journal[journal_id_size];
  std::uint64_t first;
  std::uint64_t last;  // 0: no run
};

struct Logbook {
  CardLog log;
  CardRule rule;
  StatusBook statuses;  // each reader's latest status, LOG.status
  char status_path[4200];
  char state_path[4200];
  std::uint64_t state_length;  // the log's length the state on the disk is of
  // The cards of the current read, written together before any
  // acknowledgement leaves.
  char pending[read_cards_max * (card_message_max + 1) + card_message_max + 1];
  std::size_t pending_length;
  bool failed;  // the disk or the memory failed: nothing more is taken
  RepeatRun repeats;
  // Where its lines go (the unit's journal; a test's list).
  void (*say)(const char* line, std::size_t length, void* data);
  void* say_data;
};

// What became of a message.
enum class Taken {
  card,        // a new card, pending until the flush
  late,        // a card said lost before, pending, said
  repeat,      // a card taken before: dropped, in the repeat run
  status,      // a reader's newer status, kept
  old_status,  // an older one, dropped
  retired,     // the reader's status cleared at the broker: no status kept
  refused,     // not what a board writes there: said, not kept
  failed,      // no memory: the logbook ends, nothing acknowledged
};

// A line of the logbook's, after the repeat run that waits.
void logbook_say(Logbook& book, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The repeat run that waits, said.
void logbook_say_repeats(Logbook& book);

// A message on TOPIC (retained as the broker says) at NOW (monotonic ms).
Taken logbook_take(Logbook& book, const char* topic, const char* payload, std::size_t length,
                   bool retained, std::int64_t now);
// The cards taken so far on the disk, and the statuses; false (the logbook
// then ends, with nothing more acknowledged) when they cannot be.
bool logbook_flush(Logbook& book);

// At a start, with the log open: the statuses, the state and the log's
// lines after it. 0, or the status to end with (1, or 78 for a log changed
// by another hand).
int logbook_recover(Logbook& book, std::int64_t now);
// The state on the disk of the log as it is; false, said, when not.
bool logbook_save_state(Logbook& book);
// Whether the state on the disk is behind the log.
bool logbook_state_behind(const Logbook& book);
// Once a second: the repeat run said, and the gaps open long enough said
// lost.
void logbook_tick(Logbook& book, std::int64_t now);

void logbook_close(Logbook& book);
