// cardmon-query's command line: the store, what to show, the filters and
// the form. Times are read in the site's local time zone unless they say
// their own (Z, +01:00) or --utc is given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/limits.h"

enum class QueryWhat { readers, cards, card, events };
enum class QueryForm { text, csv, json_lines };

struct QuerySettings {
  const char* store = nullptr;
  QueryWhat what = QueryWhat::readers;
  const char* reader = nullptr;  // --reader: one reader's
  unsigned facility = 0;         // card: FACILITY,NUMBER
  unsigned number = 0;
  const char* kind = nullptr;        // events --kind: lost, late, refused, conflict, retired
  std::int64_t from_ms = INT64_MIN;  // --from, in
  std::int64_t to_ms = INT64_MAX;    // --to, out
  QueryForm form = QueryForm::text;
  bool utc = false;
  bool help = false;
  bool version = false;
};

// TEXT as a time, in ms since 1970: "now", "-30m", "-2h", "-7d" (before
// NOW_MS), "2027-01-01", "2027-01-01T08:30", "2027-01-01T08:30:15" and
// ".250" after it, each in UTC when UTC or when it ends in Z, at the offset
// it ends in (+01:00), else in the local time zone. False when it is none.
bool query_time(const char* text, std::int64_t now_ms, bool utc, std::int64_t& time_ms);

// TEXT as a card, FACILITY,NUMBER as cardmon prints it (0-255,0-65535):
// false when it is none.
bool query_card(const char* text, unsigned& facility, unsigned& number);
// Whether KIND is a kind of event the logbook keeps: lost, late, refused,
// conflict, retired.
bool query_kind(const char* kind);

// False, with why in ERROR, for a command line that is not one.
bool read_query_settings(int argc, char** argv, std::int64_t now_ms, QuerySettings& settings,
                         char* error, std::size_t error_size);
