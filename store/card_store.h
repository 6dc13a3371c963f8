// The site's store of cards: one SQLite database (Debian's libsqlite3), in
// WAL mode, or a PostgreSQL database (libpq) for a site beyond one
// machine; each commit on the disk before it returns. Its keys are the
// rule: a card is (reader, journal, seq), so a card written twice is one
// row whatever order the broker hands them over in; what a card met that
// differs is a conflict, kept beside it. One logbook writes a SQLite store
// (a lock on the file); several may write one PostgreSQL store, each
// batch in turn (a lock of the transaction), so that each sees what the
// others took. The query command reads it while logbooks write. Nothing
// here decides what a card is: that is the logbook's rule; here are its
// rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/store_query.h"
#include "wire/limits.h"

struct sqlite3;
struct pg_conn;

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
  logbook_mark,
  statement_count
};

// A journal's highest seq and its count of cards taken, as the batch has
// moved them: read from the store once a batch, written back at its commit
// (one update a journal a batch, not one a card).
struct BatchStream {
  char reader[reader_name_max + 1];
  char journal[journal_id_size];
  std::uint64_t top;
  std::int64_t taken;
};
// More than a read of the logbook's brings (250 cards); a hash of twice as
// many slots finds one.
constexpr int batch_streams_max = 512;
constexpr int batch_slots = 1024;

struct CardStore {
  sqlite3* db = nullptr;
  pg_conn* pg = nullptr;
  StoreQuery statements[statement_count] = {};
  int changes = 0;   // PostgreSQL: the rows the last write changed
  int prepared = 0;  // PostgreSQL: statements named so far
  BatchStream streams[batch_streams_max] = {};
  int stream_count = 0;
  short stream_slots[batch_slots] = {};  // 0: empty, else a stream's place + 1
  int lock_fd = -1;
  bool in_batch = false;
  bool broken = false;        // a write failed: nothing more is written
  bool needs_person = false;  // what failed is a person's to mend (78)
  char path[4096] = {};
  char error[4600] = {};
};

// Whether ADDRESS is a PostgreSQL database's (postgresql://... or
// postgres://...; anything else is a SQLite file's path).
bool card_store_is_postgresql(const char* address);
// ADDRESS opened to write, its tables made when not there: a SQLite file
// (0640) locked, one logbook per file; a PostgreSQL database with
// PASSWORD (nullptr: none, or libpq's password file), never one the
// address carries.
bool card_store_open(CardStore& store, const char* address, const char* password = nullptr);
// ADDRESS opened to read only, while logbooks may write it.
bool card_store_open_read(CardStore& store, const char* address, const char* password = nullptr);
void card_store_close(CardStore& store);

// What the query command reads, in one snapshot: begun, ended.
bool card_store_read_begin(CardStore& store);
void card_store_read_end(CardStore& store);
// A statement of the caller's (the query command's), ready to bind and
// step, finished by card_store_finish.
bool card_store_prepare(CardStore& store, const char* sql, StoreQuery& query);
void card_store_finish(StoreQuery& query);

// One batch of writes, one transaction: begun by the first write, ended by
// card_store_commit (the batch's streams written, then on the disk when it
// returns true) or given up.
bool card_store_begin(CardStore& store);
bool card_store_commit(CardStore& store);
void card_store_roll_back(CardStore& store);

// READER's JOURNAL as the batch has it: read from the store the first time
// in a batch (MADE false when it is not there: then added with top 0);
// nullptr, said in the error, when the store fails.
BatchStream* card_store_stream(CardStore& store, const char* reader, const char* journal,
                               bool& found);
// The stream card_store_stream added last, not one after all (a journal
// refused).
void card_store_forget_stream(CardStore& store);
// The batch's streams written back (at a commit, or when they are many).
bool card_store_write_streams(CardStore& store);

// The prepared statement WHICH, reset, its parameters cleared.
StoreQuery* card_store_statement(CardStore& store, StoreStatement which);
// A step of QUERY: true for a row (ROW set) or done; false, said in the
// store's error, otherwise.
bool card_store_step(CardStore& store, StoreQuery* query, bool& row);
// The store's error from what the database said, DOING what.
bool card_store_fail(CardStore& store, const char* doing);
// The rows a write changed.
int card_store_changes(const CardStore& store);
