// What cardmon-query writes to standard output: a buffer, written whole
// when full and at the end, its first failure kept (later writes are then
// nothing) and told by query_output_end. Times in UTC, or in the local
// time zone with its offset: each time says which.
#pragma once

#include <cstddef>
#include <cstdint>

struct QueryOutput {
  int fd = 1;
  bool utc = false;
  char buffer[1 << 16] = {};
  std::size_t used = 0;
  int error = 0;  // the first failure's errno
};

void out_bytes(QueryOutput& out, const char* bytes, std::size_t length);
void out_text(QueryOutput& out, const char* text);
void out_number(QueryOutput& out, std::int64_t value);
// 2027-01-01T08:00:00.123Z (UTC), or 2027-01-01T09:00:00.123+01:00 (the
// local zone) into TEXT: its length.
constexpr std::size_t time_text_size = 30;
std::size_t time_text(std::int64_t time_ms, bool utc, char (&text)[time_text_size]);
void out_time(QueryOutput& out, std::int64_t time_ms);
// TEXT padded with spaces to WIDTH.
void out_padded(QueryOutput& out, const char* text, std::size_t length, std::size_t width);
// A field of a CSV row, quoted when it must be.
void out_csv(QueryOutput& out, const char* text, std::size_t length);
// A JSON string, quotes and escapes in.
void out_json(QueryOutput& out, const char* text, std::size_t length);
// Everything written: 0, or the errno of the first failure.
int query_output_end(QueryOutput& out);
