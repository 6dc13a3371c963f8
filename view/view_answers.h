// What the view answers, each request's whole body built under the view's
// lock: the page (HTML), the JSON API, /metrics in Prometheus' text format,
// and the live stream's next events. A bad question is a 400 that says
// why, a store that cannot be read a 503; neither is ever half an answer.
#pragma once

#include <cstdint>

#include "view/site_view.h"
#include "view/view_query.h"
#include "view/view_reader.h"

// GET /: the readers, the newest cards, a search (QUERY; its error, when
// its parameters were bad, in QUERY_ERROR).
void view_page(SiteView& view, const ViewQuery& query, const char* query_error, std::int64_t now_ms,
               ViewReply& reply);
// GET /api/readers, /api/cards, /api/events.
void view_api_readers(SiteView& view, std::int64_t now_ms, ViewReply& reply);
void view_api_cards(SiteView& view, const ViewQuery& query, ViewReply& reply);
void view_api_events(SiteView& view, const ViewQuery& query, ViewReply& reply);
// GET /metrics.
void view_metrics(SiteView& view, std::int64_t now_ms, ViewReply& reply);
// An error as JSON: {"error": MESSAGE}, with STATUS.
void view_error(ViewReply& reply, int status, const char* message);

// The store's cards QUERY asks for, newest first (or those after its
// "after", oldest first), a row at a time to EACH (the row's columns: id,
// read_at, reader, facility, card, journal, seq, synced): false when the
// store failed.
bool view_each_card(SiteView& view, const ViewQuery& query,
                    void (*each)(const StoreQuery* row, void* data), void* data);
// A card's row, a reader, as JSON objects.
void text_card_json(ViewText& text, const StoreQuery* row);
void text_reader_json(ViewText& text, const ViewReader& reader);
// Whether QUERY's reader, when it names one, is in the store; else a 400
// in REPLY (or a 503 when the store failed).
bool view_reader_known(SiteView& view, const ViewQuery& query, ViewReply& reply);
