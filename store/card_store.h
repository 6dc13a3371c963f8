// The site's store of cards: one SQLite database (Debian's libsqlite3), in
// WAL mode, each commit on the disk before it returns. Its keys are the
// rule: a card is (reader, journal, seq), so a card written twice is one
// row whatever order the broker hands them over in; what a card met that
// differs is a conflict, kept beside it. The logbook is its only writer (a
// lock on the file); the query command and the view read it while the
// logbook writes. Nothing here decides what a card is: that is the
// logbook's rule; here are its rows.
#pragma once

#include <cstddef>
#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;

// The statements the logbook's rule runs, prepared once.
enum StoreStatement : int {
  stream_find,
  stream_make,
  stream_move,
  journals_since,
  card_insert,
  card_line,
  conflict_insert,
  gap_insert,
  gap_holding,
  gap_remove,
  gaps_due,
  gap_said,
  event_insert,
  reader_refusals,
  reader_refused,
  status_clear,
  status_insert,
  status_all,
  cards_forget,
  conflicts_forget,
  events_forget,
  statement_count
};

struct CardStore {
  sqlite3* db = nullptr;
  sqlite3_stmt* statements[statement_count] = {};
  int lock_fd = -1;
  bool in_batch = false;
  bool broken = false;        // a write failed: nothing more is written
  bool needs_person = false;  // what failed is a person's to mend (78)
  char path[4096] = {};
  char error[4600] = {};
};

// PATH opened to write (made, with its tables, when not there, 0640),
// locked: one logbook per store.
bool card_store_open(CardStore& store, const char* path);
// PATH opened to read only, while a logbook may write it.
bool card_store_open_read(CardStore& store, const char* path);
void card_store_close(CardStore& store);

// One batch of writes, one transaction: begun by the first write, ended by
// card_store_commit (on the disk when it returns true) or given up.
bool card_store_begin(CardStore& store);
bool card_store_commit(CardStore& store);
void card_store_roll_back(CardStore& store);

// The prepared statement WHICH, reset, its parameters cleared.
sqlite3_stmt* card_store_statement(CardStore& store, StoreStatement which);
// A step of STATEMENT: true for a row (ROW set) or done; false, said in
// the store's error (and the store broken when WRITING), otherwise.
bool card_store_step(CardStore& store, sqlite3_stmt* statement, bool& row);
// Text I of the row, with its length.
const char* card_store_text(sqlite3_stmt* statement, int i, std::size_t& length);
// The store's error from what SQLite said, DOING what.
bool card_store_fail(CardStore& store, const char* doing);
// The rows a write changed.
int card_store_changes(const CardStore& store);
