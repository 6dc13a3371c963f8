#include "site/logbook.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "daemon/exit_status.h"
#include "daemon/format_text.h"
#include "daemon/unit_line.h"
#include "site/card_state.h"
#include "wire/card_message.h"
#include "wire/status_message.h"
#include "wire/topic.h"

namespace {

void vsay(Logbook& book, const char* format, va_list arguments) {
  char text[4300];
  const std::size_t length = unit_format(text, sizeof text, format, arguments);
  book.say(text, length, book.say_data);
}

void say_now(Logbook& book, const char* format, ...) __attribute__((format(printf, 2, 3)));
void say_now(Logbook& book, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  va_list arguments;
  va_start(arguments, format);
  vsay(book, format, arguments);
  va_end(arguments);
}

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
  logbook_say(book, "refused a message on cardmon/%s/card: %s; not in the log", reader, why);
  return Taken::refused;
}

// A reader's status: kept if it is newer, by the board's order
// (status_book), than the one kept.
Taken take_status(Logbook& book, const char* reader, const char* payload, std::size_t length) {
  // An empty message is how a status retained at the broker is cleared:
  // the reader retired (its cards stay; a status it says later is kept
  // again).
  if (length == 0) {
    if (status_book_remove(book.statuses, reader)) {
      logbook_say(book,
                  "reader %s retired: its status cleared at the broker, and no longer kept; its "
                  "cards stay in the log",
                  reader);
    }
    return Taken::retired;
  }
  StatusMessage status = {};
  const char* wrong = read_status_message(payload, length, status);
  if (wrong == nullptr && std::strcmp(status.reader, reader) != 0) {
    wrong = "its reader is not the topic's";
  }
  if (wrong != nullptr) {
    logbook_say(book,
                "refused a message on cardmon/%s/status: not a status as a board writes one (%s)",
                reader, wrong);
    return Taken::refused;
  }
  switch (status_book_take(book.statuses, status, payload, length)) {
    case StatusVerdict::newer:
      return Taken::status;
    case StatusVerdict::older:
      return Taken::old_status;
    case StatusVerdict::no_room:
      break;
  }
  logbook_say(book, "no memory for %s's status: the logbook ends; the status waits at the broker",
              reader);
  book.failed = true;
  return Taken::failed;
}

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
  Taken taken = Taken::card;
  switch (card_rule_take(book.rule, reader, card.journal, card.seq, now)) {
    case Verdict::repeat:
      repeat(book, reader, card.journal, card.seq);
      return Taken::repeat;
    case Verdict::journal_over: {
      // Said for the first of a day and each thousandth: a forger's flood
      // is not the journal's.
      const std::uint64_t refused = card_rule_journals_refused(book.rule, reader);
      if (refused == 1 || refused % 1000 == 0) {
        char why[200];
        format_text(why, sizeof why,
                    "a new journal past the %u a reader may begin in a day (%llu refused in this "
                    "day)",
                    journals_per_day, static_cast<unsigned long long>(refused));
        return refuse(book, reader, why);
      }
      return Taken::refused;
    }
    case Verdict::no_room:
      // Not taken and not to be acknowledged: the link goes, the card comes
      // again.
      logbook_say(book,
                  "no memory for %s's journal %s: the logbook ends; the card waits at the broker",
                  reader, card.journal);
      book.failed = true;
      return Taken::failed;
    case Verdict::late:
      logbook_say(book, "late at %s, journal %s: seq %llu, said lost before, taken", reader,
                  card.journal, static_cast<unsigned long long>(card.seq));
      taken = Taken::late;
      break;
    case Verdict::taken:
      break;
  }
  // (Cards sent at QoS 0 are not bounded by the receive maximum.)
  if (book.pending_length + length + 1 > sizeof book.pending && !logbook_flush(book)) {
    return Taken::failed;
  }
  std::memcpy(book.pending + book.pending_length, payload, length);
  book.pending_length += length;
  book.pending[book.pending_length++] = '\n';
  return taken;
}

void say_lost(const CardStream& stream, SeqRange gap, void* data) {
  auto& book = *static_cast<Logbook*>(data);
  if (gap.first == gap.last) {
    logbook_say(book, "lost at %s, journal %s: seq %llu", stream.reader, stream.journal,
                static_cast<unsigned long long>(gap.first));
  } else {
    logbook_say(book, "lost at %s, journal %s: seq %llu-%llu", stream.reader, stream.journal,
                static_cast<unsigned long long>(gap.first),
                static_cast<unsigned long long>(gap.last));
  }
}

// The log's lines after what the state knows, taken into the rule.
struct LineReading {
  Logbook* book;
  std::uint64_t at;  // UINT64_MAX: a line that is no card
  std::int64_t now;
  bool no_memory;  // for a card's stream: the start fails, and may work again
};

bool take_line(const char* text, std::size_t length, void* data) {
  auto& reading = *static_cast<LineReading*>(data);
  Logbook& book = *reading.book;
  CardMessage card = {};
  const char* wrong = read_card_message(text, length, card);
  if (wrong != nullptr) {
    logbook_say(book,
                "the line at byte %llu of %s is not a card as a board writes one (%s): the log "
                "was changed by another hand; move it and its state aside to begin a new one",
                static_cast<unsigned long long>(reading.at), book.log.path, wrong);
    reading.at = UINT64_MAX;
    return false;
  }
  if (card_rule_take_logged(book.rule, card.reader, card.journal, card.seq, reading.now) ==
      Verdict::no_room) {
    logbook_say(book, "no memory for the log's cards at byte %llu of %s",
                static_cast<unsigned long long>(reading.at), book.log.path);
    reading.no_memory = true;
    return false;
  }
  reading.at += length + 1;
  return true;
}

// Where the log's lines are to be read from at a start: the state's
// length when the state is there, of this log, and ends where a line does;
// else 0, said.
std::uint64_t recover_state(Logbook& book, std::int64_t now) {
  char error[4400];
  std::uint64_t from = 0;
  if (!card_state_load(book.rule, from, book.state_path, now, error, sizeof error)) {
    if (access(book.state_path, F_OK) == 0) {
      logbook_say(book, "%s: reading the whole log", error);
    } else if (book.log.length > 0) {
      logbook_say(book, "no state beside %s (%s): reading the whole log", book.log.path,
                  book.state_path);
    }
    return 0;
  }
  if (from > book.log.length) {
    logbook_say(book, "%s is of a longer log than %s: reading the whole log", book.state_path,
                book.log.path);
    card_rule_free(book.rule);
    return 0;
  }
  if (from > 0) {
    char before = 0;
    if (pread(book.log.fd, &before, 1, static_cast<off_t>(from - 1)) != 1 || before != '\n') {
      logbook_say(book, "%s does not end where a line of %s does: reading the whole log",
                  book.state_path, book.log.path);
      card_rule_free(book.rule);
      return 0;
    }
  }
  return from;
}

}  // namespace

void logbook_say(Logbook& book, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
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
  book.repeats.last = 0;
  if (run.first == run.last) {
    say_now(book, "repeat dropped: %s seq %llu", run.reader,
            static_cast<unsigned long long>(run.last));
  } else {
    say_now(book, "repeats dropped: %s seq %llu-%llu", run.reader,
            static_cast<unsigned long long>(run.first), static_cast<unsigned long long>(run.last));
  }
}

Taken logbook_take(Logbook& book, const char* topic, const char* payload, std::size_t length,
                   bool retained, std::int64_t now) {
  // cardmon/NAME/card or /status: the reader is the topic's, the one the
  // broker's rules let only that reader's credentials publish to.
  char reader[reader_name_max + 1] = {};
  TopicKind kind = TopicKind::card;
  if (!topic_read(topic, reader, kind)) {
    logbook_say(book, "refused a message on a topic that names no reader; not in the log");
    return Taken::refused;
  }
  if (kind == TopicKind::status) {
    // (Retained as a board publishes it.)
    return take_status(book, reader, payload, length);
  }
  return take_card(book, reader, payload, length, retained, now);
}

bool logbook_flush(Logbook& book) {
  if (book.statuses.changed) {
    char error[4400];
    if (!status_book_save(book.statuses, book.status_path, error, sizeof error)) {
      logbook_say(book,
                  "%s: the logbook ends; the statuses it has not written are not acknowledged, "
                  "the broker keeps them",
                  error);
      book.failed = true;
      return false;
    }
    book.statuses.changed = false;
  }
  if (book.pending_length == 0) {
    return true;
  }
  if (!card_log_append(book.log, book.pending, book.pending_length)) {
    logbook_say(book,
                "%s: the logbook ends; the cards it has not written are not acknowledged, the "
                "broker keeps them",
                book.log.error);
    book.failed = true;
    return false;
  }
  book.pending_length = 0;
  return true;
}

bool logbook_save_state(Logbook& book) {
  char error[4400];
  if (!card_state_save(book.rule, book.log.length, book.state_path, error, sizeof error)) {
    logbook_say(book, "%s", error);
    return false;
  }
  book.rule.changed = false;
  book.state_length = book.log.length;
  return true;
}

bool logbook_state_behind(const Logbook& book) {
  return book.rule.changed || book.state_length != book.log.length;
}

int logbook_recover(Logbook& book, std::int64_t now) {
  format_text(book.status_path, sizeof book.status_path, "%.4000s.status", book.log.path);
  char statuses_error[4400];
  if (!status_book_load(book.statuses, book.status_path, statuses_error, sizeof statuses_error)) {
    // Only the statuses: the next ones of each reader mend it.
    logbook_say(book, "%s: the statuses after it are taken afresh", statuses_error);
    book.statuses.changed = true;
  }
  format_text(book.state_path, sizeof book.state_path, "%.4000s.state", book.log.path);
  const std::uint64_t from = recover_state(book, now);
  LineReading reading = {&book, from, now, false};
  if (!card_log_read(book.log, from, take_line, &reading)) {
    logbook_say(book, "%s", book.log.error);
    return 1;
  }
  if (reading.no_memory) {
    return 1;
  }
  if (reading.at == UINT64_MAX) {
    return status_config;
  }
  book.state_length = from;
  if (from != book.log.length || book.rule.changed || access(book.state_path, F_OK) != 0) {
    if (!logbook_save_state(book)) {
      return 1;
    }
  }
  return 0;
}

void logbook_tick(Logbook& book, std::int64_t now) {
  logbook_say_repeats(book);
  card_rule_close_gaps(book.rule, now, say_lost, &book);
}

void logbook_close(Logbook& book) {
  card_log_close(book.log);
  card_rule_free(book.rule);
  status_book_free(book.statuses);
}
