/*
 * Gathers a live page's events as text in the stream's pending buffer. view_stream_begin sets the
 * starting point, then each view_stream_poll looks at whatever is due, cards and readers each on
 * their own interval, and appends it. Nothing is sent here: a poll only compares sent with the
 * bytes pending. The stream's after carries the place in the logbook from one poll to the next.
 */
#include "view/view_stream.h"

#include <cstring>

#include "settings/setting_number.h"
#include "view/view_answers.h"

namespace {

// Writes the list without its brackets, which view_stream_poll adds; an empty buffer marks the
// first reader, which gets no comma.
void add_reader(const ViewReader& reader, void* data) {
  auto& text = *static_cast<ViewText*>(data);
  text_add(text, text.used > 0 ? "," : "");
  text_reader_json(text, reader);
}

struct Cards {
  ViewStream* stream;
  int count;
};

void add_card(const StoreQuery* row, void* data) {
  auto& cards = *static_cast<Cards*>(data);
  ViewStream& stream = *cards.stream;
  // Moved on with each row, so that the next query starts after the last card written.
  stream.after = store_column_number(row, 0);
  text_add(stream.pending, "id: ");
  text_number(stream.pending, stream.after);
  text_add(stream.pending, "\nevent: card\ndata: ");
  text_card_json(stream.pending, row);
  text_add(stream.pending, "\n\n");
  ++cards.count;
}

// The store's latest card's id, or 0.
bool latest(SiteView& view, std::int64_t& id) {
  StoreQuery* s = site_view_statement(view, view_cards_top);
  bool row = false;
  const bool ok = card_store_step(view.store, s, row);
  id = ok && row ? store_column_number(s, 0) : 0;
  store_query_reset(s);
  return ok;
}

}  // namespace

void view_stream_begin(ViewStream& stream, const char* last_event_id, std::int64_t now_ms) {
  std::uint64_t id = 0;
  // The INT64_MAX limit makes the cast fit; an id that does not parse gives -1, as a missing one
  // does.
  stream.after =
      last_event_id != nullptr &&
              setting_number(last_event_id, std::strlen(last_event_id), false, INT64_MAX, &id)
          ? static_cast<std::int64_t>(id)
          : -1;
  // A browser waits 2 s before it connects again.
  text_add(stream.pending, "retry: 2000\n\n");
  stream.beat_at = now_ms;
}

bool view_stream_poll(SiteView& view, ViewStream& stream, std::int64_t now_ms) {
  // The stored readers end in "]" even when the list is empty, so no bytes at all means that none
  // were sent yet.
  const bool readers_due =
      stream.readers.used == 0 || now_ms - stream.readers_at >= stream_readers_ms;
  const bool cards_due = now_ms - stream.cards_at >= stream_cards_ms;
  if (!readers_due && !cards_due) {
    return true;
  }
  bool ok = site_view_ready(view);
  if (ok && cards_due) {
    stream.cards_at = now_ms;
    if (stream.after < 0) {
      ok = latest(view, stream.after);
    }
    // A thousand at most a look: a browser far behind catches up a
    // thousand a quarter second, never all at once in memory.
    Cards cards = {&stream, 0};
    ViewQuery query;
    query.following = true;
    query.after = stream.after;
    query.limit = view_rows_max;
    ok = ok && view_each_card(view, query, add_card, &cards);
  }
  if (ok && readers_due) {
    stream.readers_at = now_ms;
    ViewText now;
    ok = view_each_reader(view, now_ms, add_reader, &now);
    // The stored text has the closing bracket and the new one has not: 40 new bytes can only match
    // 41 stored. With no readers at the first look, 1 differs from 0, so an empty list is still
    // sent.
    if (ok && !now.failed &&
        (now.used + 1 != stream.readers.used ||
         (now.used > 0 && std::memcmp(now.data, stream.readers.data, now.used) != 0))) {
      text_clear(stream.readers);
      text_bytes(stream.readers, now.data, now.used);
      text_add(stream.readers, "]");
      text_add(stream.pending, "event: readers\ndata: [");
      text_bytes(stream.pending, stream.readers.data, stream.readers.used);
      text_add(stream.pending, "\n\n");
    }
    text_free(now);
  }
  if (!ok) {
    site_view_fail(view);
  }
  // Bytes still waiting count as traffic, so the comment line is added only after stream_beat_ms
  // with nothing to send.
  if (stream.pending.used > stream.sent) {
    stream.beat_at = now_ms;
  } else if (now_ms - stream.beat_at >= stream_beat_ms) {
    text_add(stream.pending, ": still here\n\n");
    stream.beat_at = now_ms;
  }
  return ok;
}

void view_stream_free(ViewStream& stream) {
  text_free(stream.pending);
  text_free(stream.readers);
}
