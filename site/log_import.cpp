/*
 * Carries an old log into the store by passing its lines, one by one, through the same rule as
 * live cards. log_import reads blocks and splits them into lines, and take_line judges each line,
 * counts it and commits from time to time. Then the statuses beside the log are merged into the
 * book and committed, and only after that are the files renamed. A run that stops midway leaves
 * the log under its name, and the next run counts the cards already stored as repeats.
 */
#include "site/log_import.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "daemon/exit_status.h"
#include "daemon/format_text.h"
#include "daemon/line_block.h"
#include "wire/card_message.h"

namespace {

// Cards a transaction: a log of years is not one transaction.
constexpr std::uint64_t batch_cards = 50000;

// What take_line needs between lines, passed through the splitter as a void pointer. When
// take_line returns false, status holds the reason.
struct Reading {
  Logbook* book;
  const char* log;
  std::int64_t now;
  ImportCount* count;
  std::uint64_t line;
  int status;  // 0, or why the reading stopped
};

bool take_line(const char* text, std::size_t length, void* data) {
  auto& r = *static_cast<Reading*>(data);
  Logbook& book = *r.book;
  // Counted before the line is read, so that a message names the bad line itself, starting from 1.
  ++r.line;
  CardMessage card = {};
  if (const char* wrong = read_card_message(text, length, card)) {
    logbook_say(book,
                "line %llu of %s is not a card as a board writes one (%s): the import stops "
                "there; the cards before it are in the store, and once it is mended a second "
                "import takes the rest",
                static_cast<unsigned long long>(r.line), r.log, wrong);
    r.status = status_config;
    return false;
  }
  const CardTake take = card_rule_take(book.store, card, text, length, r.now, false);
  switch (take.verdict) {
    // A late card is newly stored like any other, so both count as cards.
    case Verdict::taken:
    case Verdict::late:
      ++r.count->cards;
      break;
    case Verdict::repeat:
      ++r.count->repeats;
      break;
    case Verdict::conflict:
      // Only a conflict met for the first time makes an event; one already known counts as a
      // repeat, so a second run does not report it again.
      if (take.new_conflict) {
        ++r.count->conflicts;
        logbook_event(book, "conflict", card.reader, card.journal, card.seq, card.seq,
                      "conflict at %s, journal %s: seq %llu came again with other fields, both "
                      "kept: %.*s was taken before, %.*s now",
                      card.reader, card.journal, static_cast<unsigned long long>(card.seq),
                      static_cast<int>(take.met_length), take.met, static_cast<int>(length), text);
      } else {
        ++r.count->repeats;
      }
      break;
    case Verdict::journal_over:  // (not bounded here)
    case Verdict::failed:
      logbook_say(book, "%s", book.store.error);
      r.status = 1;
      return false;
  }
  if (r.line % batch_cards == 0 && !logbook_flush(book)) {
    r.status = 1;
    return false;
  }
  return true;
}

bool renamed(Logbook& book, const char* from, const char* suffix) {
  char to[4200];
  format_text(to, sizeof to, "%.4000s%s", from, suffix);
  // A file that is not there counts as renamed: the log may have no status or state file, or an
  // earlier run may have got this far.
  if (rename(from, to) != 0 && errno != ENOENT) {
    logbook_say(book, "cannot rename %s to %s: %s", from, to, std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

int log_import(Logbook& book, const char* log, std::int64_t now, ImportCount& count) {
  count = ImportCount{};
  // A symbolic link as the log's last path component is not followed: the open fails.
  const int fd = open(log, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    logbook_say(book, "cannot open %s: %s", log, std::strerror(errno));
    return status_config;
  }
  static char block[1 << 16];
  std::size_t used = 0;
  Reading reading = {&book, log, now, &count, 0, 0};
  for (;;) {
    // New bytes go after the unfinished line kept from the last round. If the last whole line ends
    // at 65400 of 65536, the 136 left over move to the front and up to 65400 more are read.
    const ssize_t n = read(fd, block + used, sizeof block - used);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      logbook_say(book, "cannot read %s: %s", log, std::strerror(errno));
      reading.status = 1;
      break;
    }
    if (n == 0) {
      if (used > 0) {
        // Cut short by a crash as it was written: never acknowledged, so
        // the broker gave it again and it is a line of its own after it.
        logbook_say(book, "the last line of %s has no end (a write cut short): left out", log);
      }
      break;
    }
    used += static_cast<std::size_t>(n);
    bool stopped = false;
    const std::size_t start = line_block_split(block, used, take_line, &reading, stopped);
    if (stopped) {
      break;
    }
    // Without this stop the next read would ask for 0 bytes, get 0, and pass for the end of the
    // file.
    if (start == 0 && used == sizeof block) {
      logbook_say(book, "line %llu of %s is longer than any card: the import stops there",
                  static_cast<unsigned long long>(reading.line) + 1, log);
      reading.status = status_config;
      break;
    }
    used = line_block_keep_rest(block, used, start);
  }
  close(fd);
  // The good cards before the stop are still committed; if that fails too, 1 replaces the status.
  if (reading.status != 0) {
    return logbook_flush(book) ? reading.status : 1;
  }
  char status_path[4200];
  format_text(status_path, sizeof status_path, "%.4000s.status", log);
  char error[4400];
  StatusBook statuses = {};
  // Not a reason to end the import: the cards matter more, and the broker still has the statuses.
  if (!status_book_load(statuses, status_path, error, sizeof error)) {
    logbook_say(book, "%s: the statuses after it are taken afresh from the broker", error);
  }
  for (std::size_t i = 0; i < statuses.count; ++i) {
    const ReaderStatus& kept = statuses.readers[i];
    StatusMessage status = {};
    // Each status goes through the same order as a live one, so an old status from the log does
    // not replace a newer one in the book.
    if (read_status_message(kept.payload, kept.length, status) == nullptr &&
        status_book_take(book.statuses, status, kept.payload, kept.length, now) ==
            StatusVerdict::newer) {
      ++count.statuses;
    }
  }
  status_book_free(statuses);
  // The commit comes before the renames: a crash in between costs only a second run full of
  // repeats.
  if (!logbook_flush(book)) {
    return 1;
  }
  char state_path[4200];
  format_text(state_path, sizeof state_path, "%.4000s.state", log);
  // The log goes last. While it keeps its name a second run can still finish the job, and the
  // files already renamed do not hold it up.
  if (!renamed(book, status_path, ".imported") || !renamed(book, state_path, ".imported") ||
      !renamed(book, log, ".imported")) {
    return 1;
  }
  logbook_say(book,
              "imported %llu cards of %s into %s (%llu repeats dropped, %llu conflicts kept, %llu "
              "statuses); the log is now %s.imported",
              static_cast<unsigned long long>(count.cards), log, book.store.path,
              static_cast<unsigned long long>(count.repeats),
              static_cast<unsigned long long>(count.conflicts),
              static_cast<unsigned long long>(count.statuses), log);
  return 0;
}
