/*
 * Judges each message from the broker and keeps cards, statuses and events in the store.
 * logbook_take sends a message by its topic to take_status or take_card; cards and events go into
 * the store's open transaction, while statuses wait in memory until logbook_flush writes and
 * commits them. A result from logbook_take is therefore final only once a flush has returned true.
 * After a failure book.failed stays set, and nothing more is committed. logbook_tick does the
 * timed work, and logbook_close drops what was not flushed.
 */
#include "site/logbook.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "daemon/clock.h"
#include "daemon/exit_status.h"
#include "daemon/format_text.h"
#include "daemon/unit_line.h"
#include "wire/card_message.h"
#include "wire/status_message.h"
#include "wire/topic.h"
#include "wire/utc_time.h"

namespace {

// Every line the logbook says leaves through here or logbook_event, by the book's own callback, so
// the caller decides where it goes.
void vsay(Logbook& book, const char* format, va_list arguments) {
  char text[4300];
  const std::size_t length = unit_format(text, sizeof text, format, arguments);
  book.say(text, length, book.say_data);
}

// Says a line without first saying the pending repeats, as logbook_say does: it is what
// logbook_say_repeats itself speaks with.
void say_now(Logbook& book, const char* format, ...) __attribute__((format(printf, 2, 3)));
void say_now(Logbook& book, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  va_list arguments;
  va_start(arguments, format);
  vsay(book, format, arguments);
  va_end(arguments);
}

// The one way out when the store fails: say why, undo the open transaction, and mark the book so
// that logbook_flush refuses from then on. It returns false so that a caller can return it
// directly.
bool store_failed(Logbook& book) {
  logbook_say(book,
              "%s: the logbook ends; the cards and statuses it has not committed are not "
              "acknowledged, the broker keeps them",
              book.store.error);
  card_store_roll_back(book.store);
  book.failed = true;
  return false;
}

// Repeats are gathered into runs, so that a long redelivery is one line and not thousands. Seqs 5,
// 6 and 7 of one journal are said as 5-7; a 9 after them, or another journal, says that run and
// begins a new one. A last of 0 means that no run is open.
void repeat(Logbook& book, const char* reader, const char* journal, std::uint64_t seq) {
  RepeatRun& run = book.repeats;
  if (run.last != 0 && seq == run.last + 1 && std::strcmp(run.journal, journal) == 0 &&
      std::strcmp(run.reader, reader) == 0) {
    run.last = seq;
    return;
  }
  logbook_say_repeats(book);
  format_text(run.reader, sizeof run.reader, "%s", reader);
  format_text(run.journal, sizeof run.journal, "%s", journal);
  run.first = seq;
  run.last = seq;
}

Taken refuse(Logbook& book, const char* reader, const char* why) {
  logbook_event(book, "refused", reader, nullptr, 0, 0,
                "refused a message on cardmon/%s/card: %s; not in the store", reader, why);
  // logbook_event returns nothing, so a store that failed while keeping the event shows only in
  // book.failed. The same test follows the other events below.
  return book.failed ? Taken::failed : Taken::refused;
}

// A reader's status: kept if it is newer, by the board's order
// (status_book), than the one kept.
Taken take_status(Logbook& book, const char* reader, const char* payload, std::size_t length,
                  std::int64_t now) {
  // An empty message is how a status retained at the broker is cleared:
  // the reader retired (its cards stay; a status it says later is kept
  // again).
  if (length == 0) {
    // Only a status that was kept makes an event: clearing a reader twice, or one never heard of,
    // says nothing.
    if (status_book_remove(book.statuses, reader)) {
      logbook_event(book, "retired", reader, nullptr, 0, 0,
                    "reader %s retired: its status cleared at the broker, and no longer kept; "
                    "its cards stay in the store",
                    reader);
    }
    return book.failed ? Taken::failed : Taken::retired;
  }
  StatusMessage status = {};
  const char* wrong = read_status_message(payload, length, status);
  // The topic decides who speaks. Without this test a reader could put its message in the place of
  // another's status just by naming that reader in it.
  if (wrong == nullptr && std::strcmp(status.reader, reader) != 0) {
    wrong = "its reader is not the topic's";
  }
  if (wrong != nullptr) {
    logbook_event(book, "refused", reader, nullptr, 0, 0,
                  "refused a message on cardmon/%s/status: not a status as a board writes one "
                  "(%s)",
                  reader, wrong);
    return book.failed ? Taken::failed : Taken::refused;
  }
  // Kept in memory only: the store gets it with the next logbook_flush.
  switch (status_book_take(book.statuses, status, payload, length, now)) {
    case StatusVerdict::newer:
      return Taken::status;
    case StatusVerdict::older:
      return Taken::old_status;
    case StatusVerdict::no_room:
      break;
  }
  logbook_say(book, "no memory for %s's status: the logbook ends; the status waits at the broker",
              reader);
  // The store itself is well, so there is no rollback here, but the mark keeps the next flush from
  // committing.
  book.failed = true;
  return Taken::failed;
}

// The cheap tests come first: retained, then length, then the fields, then the reader against the
// topic. Only a card that passes them all reaches the rule and the store.
Taken take_card(Logbook& book, const char* reader, const char* payload, std::size_t length,
                bool retained, std::int64_t now) {
  if (retained) {
    return refuse(
        book, reader,
        "it is retained (a board never retains a card: an old message, not a card read now)");
  }
  if (length > card_message_max) {
    char why[120];
    format_text(why, sizeof why, "%zu bytes, more than any card", length);
    return refuse(book, reader, why);
  }
  CardMessage card = {};
  const char* wrong = read_card_message(payload, length, card);
  if (wrong != nullptr) {
    char why[200];
    format_text(why, sizeof why, "not a card as a board writes one (%s)", wrong);
    return refuse(book, reader, why);
  }
  if (std::strcmp(card.reader, reader) != 0) {
    char why[200];
    format_text(why, sizeof why, "its reader is %s, not the topic's", card.reader);
    return refuse(book, reader, why);
  }
  // The last argument asks for the daily bound on new journals, which the import of an old log
  // passes as false.
  const CardTake take = card_rule_take(book.store, card, payload, length, now, true);
  switch (take.verdict) {
    case Verdict::taken:
      return Taken::card;
    case Verdict::repeat:
      repeat(book, reader, card.journal, card.seq);
      return Taken::repeat;
    case Verdict::conflict:
      // The same differing card again: the conflict was reported when it first came, so now it is
      // only a repeat.
      if (!take.new_conflict) {
        repeat(book, reader, card.journal, card.seq);
        return Taken::repeat;
      }
      // Both are real cards (a journal restored from a backup, a board
      // cloned): both kept, and a person told.
      logbook_event(book, "conflict", reader, card.journal, card.seq, card.seq,
                    "conflict at %s, journal %s: seq %llu came again with other fields, both "
                    "kept: %.*s was taken before, %.*s now",
                    reader, card.journal, static_cast<unsigned long long>(card.seq),
                    static_cast<int>(take.met_length), take.met, static_cast<int>(length), payload);
      return book.failed ? Taken::failed : Taken::conflict;
    case Verdict::late:
      logbook_event(book, "late", reader, card.journal, card.seq, card.seq,
                    "late at %s, journal %s: seq %llu, said lost before, taken", reader,
                    card.journal, static_cast<unsigned long long>(card.seq));
      return book.failed ? Taken::failed : Taken::late;
    case Verdict::journal_over:
      // Said for the first of a day and each thousandth: a forger's flood
      // is not the journal's, nor the store's.
      if (take.refused == 1 || take.refused % 1000 == 0) {
        char why[200];
        format_text(why, sizeof why,
                    "a new journal past the %lld a reader may begin in a day (%lld refused in "
                    "this day)",
                    static_cast<long long>(journals_per_day), static_cast<long long>(take.refused));
        return refuse(book, reader, why);
      }
      return Taken::refused;
    case Verdict::failed:
      break;
  }
  // Not taken and not to be acknowledged: the link goes, the card comes
  // again.
  store_failed(book);
  return Taken::failed;
}

// Called by card_rule_close_gaps for a gap given up on, with the book as DATA. A gap of one seq is
// said as a single number, not as 7-7.
void say_lost(const char* reader, const char* journal, SeqRange gap, void* data) {
  auto& book = *static_cast<Logbook*>(data);
  if (gap.first == gap.last) {
    logbook_event(book, "lost", reader, journal, gap.first, gap.last,
                  "lost at %s, journal %s: seq %llu", reader, journal,
                  static_cast<unsigned long long>(gap.first));
  } else {
    logbook_event(book, "lost", reader, journal, gap.first, gap.last,
                  "lost at %s, journal %s: seq %llu-%llu", reader, journal,
                  static_cast<unsigned long long>(gap.first),
                  static_cast<unsigned long long>(gap.last));
  }
}

// Each reader's status as the store keeps it, for the book at a start.
bool read_statuses(Logbook& book) {
  StoreQuery* s = card_store_statement(book.store, status_all);
  // A row that cannot be used is reported and passed over; only a failing store ends the reading
  // early.
  for (;;) {
    bool row = false;
    if (!card_store_step(book.store, s, row)) {
      return false;
    }
    if (!row) {
      break;
    }
    std::size_t length = 0;
    const char* line = store_column_text(s, 0, length);
    StatusMessage status = {};
    // The second column is the time the status was first taken, and it is passed on so that a
    // restart does not make old statuses look new.
    if (read_status_message(line, length, status) != nullptr ||
        status_book_take(book.statuses, status, line, length, store_column_number(s, 1)) ==
            StatusVerdict::no_room) {
      // (Only the logbook writes them: only a changed store has others.)
      logbook_say(book, "a status in %s is not a reader's: the statuses after it are taken afresh",
                  book.store.path);
    }
  }
  store_query_reset(s);
  // The book was just filled from the store, so the next flush need not write the same statuses
  // back.
  book.statuses.changed = false;
  return true;
}

// The table is replaced whole, cleared and filled again in one transaction, which is how a retired
// reader's row disappears. The caller commits; if a step fails, the rollback brings the old rows
// back.
bool write_statuses(Logbook& book) {
  if (!card_store_begin(book.store)) {
    return false;
  }
  bool row = false;
  if (!card_store_step(book.store, card_store_statement(book.store, status_clear), row)) {
    return false;
  }
  for (std::size_t i = 0; i < book.statuses.count; ++i) {
    const ReaderStatus& kept = book.statuses.readers[i];
    StoreQuery* s = card_store_statement(book.store, status_insert);
    store_text(s, 1, kept.reader);
    store_text(s, 2, kept.payload, kept.length);
    store_number(s, 3, kept.taken_ms);
    if (!card_store_step(book.store, s, row)) {
      return false;
    }
  }
  return true;
}

}  // namespace

void logbook_say(Logbook& book, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  // Pending repeats came before whatever is said now, so they are said first to keep the lines in
  // order.
  logbook_say_repeats(book);
  va_list arguments;
  va_start(arguments, format);
  vsay(book, format, arguments);
  va_end(arguments);
}

void logbook_say_repeats(Logbook& book) {
  if (book.repeats.last == 0) {
    return;
  }
  const RepeatRun run = book.repeats;
  // Closed before it is said, from a copy, so the run cannot be said twice.
  book.repeats.last = 0;
  if (run.first == run.last) {
    say_now(book, "repeat dropped: %s seq %llu", run.reader,
            static_cast<unsigned long long>(run.last));
  } else {
    say_now(book, "repeats dropped: %s seq %llu-%llu", run.reader,
            static_cast<unsigned long long>(run.first), static_cast<unsigned long long>(run.last));
  }
}

// NOLINTNEXTLINE(cert-dcl50-cpp): a printf-like line, checked by the format attribute
void logbook_event(Logbook& book, const char* kind, const char* reader, const char* journal,
                   std::uint64_t first, std::uint64_t last, const char* format, ...) {
  // Says a line and keeps the same text in the store as an event, in the transaction of the cards
  // around it: if that is rolled back, the event goes with it.
  logbook_say_repeats(book);
  char text[4300];
  va_list arguments;
  va_start(arguments, format);
  const std::size_t length = unit_format(text, sizeof text, format, arguments);
  va_end(arguments);
  book.say(text, length, book.say_data);
  // Once the book has failed the line is still said, but no new transaction is begun after the
  // rollback.
  if (book.failed) {
    return;
  }
  if (!card_store_begin(book.store)) {
    store_failed(book);
    return;
  }
  StoreQuery* s = card_store_statement(book.store, event_insert);
  store_number(s, 1, wall_ms());
  store_text(s, 2, kind);
  store_text(s, 3, reader);
  // An event about no journal, such as a refusal, leaves columns 4 to 6 unset.
  if (journal != nullptr) {
    store_text(s, 4, journal);
    store_number(s, 5, static_cast<std::int64_t>(first));
    store_number(s, 6, static_cast<std::int64_t>(last));
  }
  store_text(s, 7, text, length);
  bool row = false;
  if (!card_store_step(book.store, s, row)) {
    store_failed(book);
  }
}

Taken logbook_take(Logbook& book, const char* topic, const char* payload, std::size_t length,
                   bool retained, std::int64_t now) {
  // cardmon/NAME/card or /status: the reader is the topic's, the one the
  // broker's rules let only that reader's credentials publish to.
  char reader[reader_name_max + 1] = {};
  TopicKind kind = TopicKind::card;
  // Without a reader's name there is nothing to file an event under, so this refusal is only said.
  if (!topic_read(topic, reader, kind)) {
    logbook_say(book, "refused a message on a topic that names no reader; not in the store");
    return Taken::refused;
  }
  if (kind == TopicKind::status) {
    // (Retained as a board publishes it.)
    return take_status(book, reader, payload, length, now);
  }
  return take_card(book, reader, payload, length, retained, now);
}

// Commits cards, events and statuses together; true means that what was taken so far may be
// acknowledged. The statuses are rewritten only when one has changed.
bool logbook_flush(Logbook& book) {
  if (book.failed) {
    return false;
  }
  if (book.statuses.changed && !write_statuses(book)) {
    return store_failed(book);
  }
  if (!card_store_commit(book.store)) {
    return store_failed(book);
  }
  // Cleared only after the commit, as the rows are not certain before it.
  book.statuses.changed = false;
  return true;
}

int logbook_open(Logbook& book, const char* address, const char* password) {
  if (!card_store_open(book.store, address, password)) {
    logbook_say(book, "%s", book.store.error);
    // Tells a fault that a person has to mend from one that may pass by itself, by the exit
    // status.
    return book.store.needs_person ? status_config : 1;
  }
  if (!read_statuses(book)) {
    logbook_say(book, "%s", book.store.error);
    return book.store.needs_person ? status_config : 1;
  }
  return 0;
}

void logbook_link(Logbook& book, bool up, std::int64_t now) {
  // Nothing is written for a book without a name, or while the link is as it was and the last mark
  // is younger than link_beat_ms. The first call writes in any case, since link_kept is still
  // false.
  if (book.failed || book.name == nullptr ||
      (book.link_kept && up == book.linked && now - book.beat_at < link_beat_ms)) {
    return;
  }
  if (!card_store_begin(book.store)) {
    store_failed(book);
    return;
  }
  StoreQuery* s = card_store_statement(book.store, logbook_mark);
  store_text(s, 1, book.name);
  store_number(s, 2, up ? 1 : 0);
  store_number(s, 3, now);
  bool row = false;
  if (!card_store_step(book.store, s, row)) {
    store_failed(book);
    return;
  }
  // Noted only after the row is written. The row itself waits for the next logbook_flush.
  book.linked = up;
  book.link_kept = true;
  book.beat_at = now;
}

void logbook_tick(Logbook& book, std::int64_t now) {
  logbook_say_repeats(book);
  if (book.failed) {
    return;
  }
  // Only a link that is up gets a fresh mark with time; a link that is down was marked once, when
  // it went.
  if (book.linked) {
    logbook_link(book, true, now);
  }
  if (!card_rule_close_gaps(book.store, now, say_lost, &book)) {
    store_failed(book);
    return;
  }
  // A keep_ms of 0 removes nothing, ever.
  if (book.keep_ms > 0 && now >= book.forget_at) {
    std::int64_t removed = 0;
    if (!card_rule_forget(book.store, now - book.keep_ms, forget_batch, removed)) {
      store_failed(book);
      return;
    }
    // A full batch suggests there is more, so the next tick goes on at once; a smaller one means
    // the old cards are gone, and the next look is an hour (3600000 ms) away. Small batches keep
    // one tick from holding the store for long.
    book.forget_at = removed == forget_batch ? now : now + 3600000;
    if (removed > 0) {
      char before[utc_time_size];
      utc_time_text(now - book.keep_ms, before);
      logbook_say(book, "removed %lld cards taken before %s (kept %lld days)",
                  static_cast<long long>(removed), before,
                  static_cast<long long>(book.keep_ms / day_ms));
    }
  }
  // The result is not needed: a failure has been said and marked in the book by then.
  logbook_flush(book);
}

// What was not flushed is undone, so a caller who wants the last cards kept must call
// logbook_flush first.
void logbook_close(Logbook& book) {
  card_store_roll_back(book.store);
  card_store_close(book.store);
  status_book_free(book.statuses);
}
