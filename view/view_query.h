// What a request to the view asks, from its URL's parameters (decoded by
// the HTTP library): which reader, which card, what time range, what kind
// of event, how many, and after which card. Every parameter is checked
// here, so that a bad one is a 400 that says why and never a query of the
// store; an empty one (a form's field left blank) is not given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/limits.h"

// A page or an answer holds this many rows at most, 100 unless asked.
constexpr int view_rows_max = 1000;
constexpr int view_rows_default = 100;

struct ViewQuery {
  char reader[reader_name_max + 1] = {};  // "": every reader's
  bool card = false;
  unsigned facility = 0;
  unsigned number = 0;
  char kind[16] = {};                // events: "" every kind
  std::int64_t from_ms = INT64_MIN;  // in
  std::int64_t to_ms = INT64_MAX;    // out
  int limit = view_rows_default;
  bool following = false;  // "after" given: the cards after that one, oldest first
  std::int64_t after = 0;  // its id
  bool searched = false;   // a parameter of a search was given
  unsigned seen = 0;       // the parameters given, one bit each
};

// Parameter KEY with VALUE (nullptr: none, as in "?reader") into QUERY, its
// times read at NOW_MS in the site's zone: false with why in ERROR.
bool view_query_take(ViewQuery& query, const char* key, const char* value, std::int64_t now_ms,
                     char* error, std::size_t error_size);
// The parameters as a whole: false with why when they cannot all hold.
bool view_query_check(const ViewQuery& query, char* error, std::size_t error_size);
