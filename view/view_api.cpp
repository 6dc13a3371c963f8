/*
 * Answers the JSON API from the store: a handler opens the store if need be, checks a reader the
 * query names, then writes one array into the reply's body while it steps through a prepared
 * statement. The body must be empty at the start, since the commas are placed by its length. A
 * store failure on the way replaces the unfinished array with an error object and gives the store
 * up, so that the next request opens it again. Nothing here takes the view's lock, though the
 * statements are shared: the caller has to hold it.
 */
#include "view/view_answers.h"

#include <cstring>

#include "daemon/format_text.h"

namespace {

void column(ViewText& text, const StoreQuery* row, int i) {
  std::size_t length = 0;
  const char* value = store_column_text(row, i, length);
  text_json(text, value, length);
}

void time_or_null(ViewText& text, std::int64_t time_ms, bool known) {
  if (!known) {
    text_add(text, "null");
    return;
  }
  text_add(text, "\"");
  text_time(text, time_ms);
  text_add(text, "\"");
}

// The store failed: a 503 with its error, the store given up.
void store_failed(SiteView& view, ViewReply& reply) {
  // The text is made before site_view_fail, so the answer does not hang on what the store keeps
  // once it is given up. The 64 bytes more are room for the words put before the error.
  char message[sizeof view.store.error + 64];
  format_text(message, sizeof message, "the store cannot be read: %s", view.store.error);
  site_view_fail(view);
  view_error(reply, 503, message);
}

void add_reader(const ViewReader& reader, void* data) {
  auto& text = *static_cast<ViewText*>(data);
  // Before the first reader the body is just "[" (used is 1), so no comma; after it used is
  // greater, and each later reader gets one.
  if (text.used > 1) {
    text_add(text, ",");
  }
  text_reader_json(text, reader);
}

void add_card(const StoreQuery* row, void* data) {
  auto& text = *static_cast<ViewText*>(data);
  if (text.used > 1) {
    text_add(text, ",");
  }
  text_card_json(text, row);
}

}  // namespace

void view_error(ViewReply& reply, int status, const char* message) {
  reply.status = status;
  reply.type = "application/json";
  // Drops what a handler had already written, so a failure at the tenth row leaves no cut array
  // before the error. MESSAGE must not point into this body.
  text_clear(reply.body);
  text_add(reply.body, "{\"error\":");
  text_json(reply.body, message, std::strlen(message));
  text_add(reply.body, "}\n");
}

// Columns are read by position, so the four card statements must keep selecting the same eight in
// the same order.
void text_card_json(ViewText& text, const StoreQuery* row) {
  char card[16];
  const auto facility = store_column_number(row, 3);
  const auto number = store_column_number(row, 4);
  // Padded to three and five digits: facility 12 and number 345 give "012,00345". Both also go out
  // below as plain numbers.
  format_text(card, sizeof card, "%03lld,%05lld", static_cast<long long>(facility),
              static_cast<long long>(number));
  text_add(text, "{\"id\":");
  text_number(text, store_column_number(row, 0));
  text_add(text, ",\"time\":\"");
  text_time(text, store_column_number(row, 1));
  text_add(text, "\",\"reader\":");
  column(text, row, 2);
  text_add(text, ",\"card\":\"");
  text_add(text, card);
  text_add(text, "\",\"facility\":");
  text_number(text, facility);
  text_add(text, ",\"number\":");
  text_number(text, number);
  text_add(text, ",\"journal\":");
  column(text, row, 5);
  text_add(text, ",\"seq\":");
  text_number(text, store_column_number(row, 6));
  text_add(text,
           store_column_number(row, 7) != 0 ? ",\"time_synced\":true}" : ",\"time_synced\":false}");
}

void text_reader_json(ViewText& text, const ViewReader& reader) {
  text_add(text, "{\"reader\":");
  text_json(text, reader.name, std::strlen(reader.name));
  text_add(text, reader.online ? ",\"online\":true,\"status\":" : ",\"online\":false,\"status\":");
  // A reader known only by its cards has no status row: its status and since are both null, while
  // last_seen depends on its cards alone.
  if (reader.has_status) {
    text_json(text, reader.status, reader.status_length);
  } else {
    text_add(text, "null");
  }
  text_add(text, ",\"since\":");
  time_or_null(text, reader.since_ms, reader.has_status);
  text_add(text, ",\"last_seen\":");
  time_or_null(text, reader.last_seen_ms, reader.seen);
  text_add(text, ",\"cards_today\":");
  text_number(text, reader.today);
  text_add(text, ",\"lost_today\":");
  text_number(text, reader.lost_today);
  text_add(text, ",\"cards_taken\":");
  text_number(text, reader.taken);
  text_add(text, "}");
}

bool view_reader_known(SiteView& view, const ViewQuery& query, ViewReply& reply) {
  if (query.reader[0] == '\0') {
    return true;
  }
  bool known = false;
  // On either failure REPLY is already filled when false is returned, so a caller has only to
  // return.
  if (!site_view_known(view, query.reader, known)) {
    store_failed(view, reply);
    return false;
  }
  if (!known) {
    char message[200];
    format_text(message, sizeof message,
                "no reader %s in the store: it has sent no card and no status", query.reader);
    view_error(reply, 400, message);
  }
  return known;
}

bool view_each_card(SiteView& view, const ViewQuery& query,
                    void (*each)(const StoreQuery* row, void* data), void* data) {
  StoreQuery* s = nullptr;
  // Following goes by row id: the query's times, reader and card are not applied here, only its
  // limit.
  if (query.following) {
    s = site_view_statement(view, view_cards_after);
    store_number(s, 1, query.after);
    store_number(s, 2, query.limit);
  } else {
    // A card search goes first because its statement can narrow by reader too. Without a reader
    // its parameter 4 stays NULL, and the condition on it then lets every reader through.
    s = site_view_statement(view, query.card                ? view_cards_card
                                  : query.reader[0] != '\0' ? view_cards_reader
                                                            : view_cards_latest);
    // The range is half open: a card read exactly at to_ms is left out, so two adjoining ranges
    // never both give it.
    store_number(s, 1, query.from_ms);
    store_number(s, 2, query.to_ms);
    store_number(s, 3, query.limit);
    if (query.reader[0] != '\0') {
      store_text(s, 4, query.reader);
    }
    if (query.card) {
      store_number(s, 5, query.facility);
      store_number(s, 6, query.number);
    }
  }
  bool row = false;
  bool ok = true;
  // Ends with ok true and no row after the last card, or with ok false when the store failed; only
  // ok tells the two apart.
  while ((ok = card_store_step(view.store, s, row)) && row) {
    each(s, data);
  }
  store_query_reset(s);
  return ok;
}

void view_api_readers(SiteView& view, std::int64_t now_ms, ViewReply& reply) {
  if (!site_view_ready(view)) {
    store_failed(view, reply);
    return;
  }
  text_add(reply.body, "[");
  if (!view_each_reader(view, now_ms, add_reader, &reply.body)) {
    store_failed(view, reply);
    return;
  }
  text_add(reply.body, "]\n");
}

void view_api_cards(SiteView& view, const ViewQuery& query, ViewReply& reply) {
  if (!site_view_ready(view)) {
    store_failed(view, reply);
    return;
  }
  if (!view_reader_known(view, query, reply)) {
    return;
  }
  text_add(reply.body, "[");
  if (!view_each_card(view, query, add_card, &reply.body)) {
    store_failed(view, reply);
    return;
  }
  text_add(reply.body, "]\n");
}

void view_api_events(SiteView& view, const ViewQuery& query, ViewReply& reply) {
  if (!site_view_ready(view)) {
    store_failed(view, reply);
    return;
  }
  if (!view_reader_known(view, query, reply)) {
    return;
  }
  StoreQuery* s = site_view_statement(view, view_events);
  store_number(s, 1, query.from_ms);
  store_number(s, 2, query.to_ms);
  store_number(s, 3, query.limit);
  // A filter not given stays unbound, so NULL, which the statement takes as no filter.
  if (query.reader[0] != '\0') {
    store_text(s, 4, query.reader);
  }
  if (query.kind[0] != '\0') {
    store_text(s, 5, query.kind);
  }
  ViewText& text = reply.body;
  text_add(text, "[");
  bool row = false;
  bool ok = true;
  while ((ok = card_store_step(view.store, s, row)) && row) {
    text_add(text, text.used > 1 ? ",{\"id\":" : "{\"id\":");
    text_number(text, store_column_number(s, 0));
    text_add(text, ",\"time\":\"");
    text_time(text, store_column_number(s, 1));
    text_add(text, "\",\"kind\":");
    column(text, s, 2);
    text_add(text, ",\"reader\":");
    column(text, s, 3);
    // The journal and its range go together: an event without a journal leaves out all three keys
    // instead of giving nulls.
    if (!store_column_null(s, 4)) {
      text_add(text, ",\"journal\":");
      column(text, s, 4);
      text_add(text, ",\"first\":");
      text_number(text, store_column_number(s, 5));
      text_add(text, ",\"last\":");
      text_number(text, store_column_number(s, 6));
    }
    text_add(text, ",\"text\":");
    column(text, s, 7);
    text_add(text, "}");
  }
  // Reset before store_failed below, which finishes all the view's statements.
  store_query_reset(s);
  if (!ok) {
    store_failed(view, reply);
    return;
  }
  text_add(text, "]\n");
}
