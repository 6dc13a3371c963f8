// Each reader's latest status, by the board's own order: a status replaces
// the one kept only when it is newer, whatever order the broker hands them
// over in (a will sent late, a node's retained copy, one sent again after a
// break). Of one journal, the later link is newer; on one link the will is
// the last (the broker sends it when the link went without a word, however
// late), and the others come in the order said, whatever the board's clock
// said. Of one journal's statuses without a link (a board from before
// links), the later "after", then the later time. Of another journal (a
// board replaced), the later time when both clocks were set, else the one
// that comes later: a clock that is not set places nothing in time. Kept
// in the logbook's store, each reader's latest status as the board wrote
// it, written before the broker hears a status was taken.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/reader_name.h"
#include "wire/status_message.h"

struct ReaderStatus {
  char reader[reader_name_max + 1];
  char journal[journal_id_size];
  std::uint64_t after;
  std::uint64_t link;
  std::uint64_t said;
  bool will;
  char time[utc_time_size];
  bool time_synced;
  char* payload;  // as the board wrote it
  std::size_t length;
  std::int64_t taken_ms;  // when the site took it (ms since 1970; 0: not known)
};

struct StatusBook {
  ReaderStatus* readers;  // in the order of their names
  std::size_t count;
  std::size_t capacity;
  bool changed;  // since the store was written
};

enum class StatusVerdict { newer, older, no_room };

// STATUS, read from PAYLOAD (LENGTH bytes) and taken at TAKEN_MS, if it is
// newer than the reader's kept one.
StatusVerdict status_book_take(StatusBook& book, const StatusMessage& status, const char* payload,
                               std::size_t length, std::int64_t taken_ms);

// READER's status gone (a reader retired); false when none was kept.
bool status_book_remove(StatusBook& book, const char* reader);

// Into an empty BOOK, from a file of them, one a line in the order of the
// readers' names (a log carried over): no file is none yet. A line that is not a status (the
// file changed by another hand) ends the reading there: false with why,
// BOOK holding the lines before it.
bool status_book_load(StatusBook& book, const char* path, char* error, std::size_t error_size);

void status_book_free(StatusBook& book);
