/*
 * Binds parameters and reads columns for two databases behind one set of calls, the choice made in
 * each by whether `lite` is set. SQLite takes each value at once; for PostgreSQL the values gather
 * as text pointers in `values` until the run, and columns come from `result` at `row`. A reset
 * comes between runs.
 */
#include "store/store_query.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

#include "daemon/format_text.h"

void store_text(StoreQuery* query, int i, const char* value) {
  if (query->lite != nullptr) {
    // SQLITE_STATIC keeps the pointer without copying, so the text must stay unchanged while the
    // statement uses it.
    sqlite3_bind_text(query->lite, i, value, -1, SQLITE_STATIC);
    return;
  }
  query->values[i - 1] = value;
}

void store_text(StoreQuery* query, int i, const char* value, std::size_t length) {
  if (query->lite != nullptr) {
    sqlite3_bind_text(query->lite, i, value, static_cast<int>(length), SQLITE_STATIC);
    return;
  }
  // A text parameter ends at its NUL: the bytes copied, cut where they
  // would not fit (no card, status or event is that long).
  if (query->copied + length + 1 > query_copies_size) {
    length = query_copies_size - query->copied - 1;
  }
  char* copy = query->copies + query->copied;
  std::memcpy(copy, value, length);
  copy[length] = '\0';
  // The NUL counts too: "abc" copied at 0 fills bytes 0 to 3, and the next text starts at 4.
  query->copied += length + 1;
  query->values[i - 1] = copy;
}

void store_number(StoreQuery* query, int i, std::int64_t value) {
  if (query->lite != nullptr) {
    sqlite3_bind_int64(query->lite, i, value);
    return;
  }
  // Each parameter has its own buffer because `values` keeps a pointer to it until the run.
  format_text(query->numbers[i - 1], sizeof query->numbers[i - 1], "%lld",
              static_cast<long long>(value));
  query->values[i - 1] = query->numbers[i - 1];
}

// A NULL reads as 0 from either database; store_column_null tells the two apart.
std::int64_t store_column_number(const StoreQuery* query, int i) {
  if (query->lite != nullptr) {
    return sqlite3_column_int64(query->lite, i);
  }
  return std::strtoll(PQgetvalue(query->result, query->row, i), nullptr, 10);
}

bool store_column_null(const StoreQuery* query, int i) {
  if (query->lite != nullptr) {
    return sqlite3_column_type(query->lite, i) == SQLITE_NULL;
  }
  return PQgetisnull(query->result, query->row, i) != 0;
}

const char* store_column_text(const StoreQuery* query, int i, std::size_t& length) {
  if (query->lite != nullptr) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query->lite, i));
    // Asked after the text, so that the length is that of the UTF-8 form.
    length = static_cast<std::size_t>(sqlite3_column_bytes(query->lite, i));
    return text != nullptr ? text : "";
  }
  length = static_cast<std::size_t>(PQgetlength(query->result, query->row, i));
  return PQgetvalue(query->result, query->row, i);
}

void store_query_reset(StoreQuery* query) {
  if (query->lite != nullptr) {
    sqlite3_reset(query->lite);
    sqlite3_clear_bindings(query->lite);
    return;
  }
  // Frees the rows, so texts read from them end here; PQclear accepts nullptr.
  PQclear(query->result);
  query->result = nullptr;
  query->row = -1;
  query->rows = 0;
  query->copied = 0;
  for (const char*& value : query->values) {
    value = nullptr;
  }
}
