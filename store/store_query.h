// One statement of the store, whichever database holds it: its parameters
// bound by number (1 first), its rows read in turn by card_store_step. In
// SQLite a prepared statement; in PostgreSQL one prepared on the store's
// connection, its parameters as text and its result held until the next
// run. The SQL is SQLite's, with ?N parameters; the store says it in
// PostgreSQL's words.
#pragma once

#include <cstddef>
#include <cstdint>

struct sqlite3_stmt;
struct pg_result;

constexpr int query_parameters_max = 9;
// What a run's text parameters copy (a status and its event text at most).
constexpr std::size_t query_copies_size = 16384;

struct StoreQuery {
  sqlite3_stmt* lite = nullptr;
  // PostgreSQL: the statement's name on the connection, its parameters
  // (nullptr: NULL), the numbers among them, the texts copied.
  char name[16] = {};
  int parameter_count = 0;
  const char* values[query_parameters_max] = {};
  char numbers[query_parameters_max][24] = {};
  char* copies = nullptr;
  std::size_t copied = 0;
  pg_result* result = nullptr;
  int row = -1;  // the row read (-1: not run yet)
  int rows = 0;
  bool writes = false;
};

// Parameter I: a text the caller keeps until the run; a text of LENGTH
// bytes the caller keeps too (copied for PostgreSQL, whose texts end at a
// NUL); a number.
void store_text(StoreQuery* query, int i, const char* value);
void store_text(StoreQuery* query, int i, const char* value, std::size_t length);
void store_number(StoreQuery* query, int i, std::int64_t value);

// Column I of the row read: a number, whether NULL, a text with its length
// ("" for NULL).
std::int64_t store_column_number(const StoreQuery* query, int i);
bool store_column_null(const StoreQuery* query, int i);
const char* store_column_text(const StoreQuery* query, int i, std::size_t& length);

// The query ready to run again, its parameters NULL.
void store_query_reset(StoreQuery* query);
