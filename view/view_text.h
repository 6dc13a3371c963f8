// What the view answers, built in memory: a buffer that grows, its first
// failure (no memory) kept so that later appends are nothing and the
// answer is a 500, never a part of one. HTML, JSON and Prometheus' text
// each have their own escapes here.
#pragma once

#include <cstddef>
#include <cstdint>

struct ViewText {
  char* data = nullptr;
  std::size_t used = 0;
  std::size_t capacity = 0;
  bool failed = false;
};

void text_bytes(ViewText& text, const char* bytes, std::size_t length);
void text_add(ViewText& text, const char* literal);
void text_number(ViewText& text, std::int64_t value);
// TEXT as HTML's text and attributes have it: & < > " ' escaped.
void text_html(ViewText& text, const char* bytes, std::size_t length);
// A JSON string, its quotes and escapes in.
void text_json(ViewText& text, const char* bytes, std::size_t length);
// A label's value in Prometheus' text format: \ " and line ends escaped.
void text_label(ViewText& text, const char* bytes, std::size_t length);
// A time in the site's zone with its offset (2027-01-01T09:00:00.123+01:00).
void text_time(ViewText& text, std::int64_t time_ms);
// FROM's bytes after TEXT's, and its failure with them.
void text_join(ViewText& text, const ViewText& from);
// The buffer empty again, its memory kept.
void text_clear(ViewText& text);
void text_free(ViewText& text);
