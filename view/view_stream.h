// The live page's stream of server-sent events: the readers whenever they
// change (looked at each second), and each card the logbook takes after the
// one the stream began at (looked at four times a second), in the order it
// took them, each with its id so that a browser that reconnects (its
// Last-Event-ID) misses none. A comment every 15 s when there is nothing,
// so that a connection gone is noticed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "view/site_view.h"

constexpr std::int64_t stream_cards_ms = 250;
constexpr std::int64_t stream_readers_ms = 1000;
constexpr std::int64_t stream_beat_ms = 15000;

struct ViewStream {
  std::int64_t after = -1;      // the last card sent (-1: the store's latest, when first looked)
  ViewText pending;             // what is to be sent
  std::size_t sent = 0;         // of it
  ViewText readers;             // the readers as last sent
  std::int64_t cards_at = 0;    // when the cards were last looked at
  std::int64_t readers_at = 0;  // the readers
  std::int64_t beat_at = 0;     // when anything was last sent
};

// The stream begun after the card LAST_EVENT_ID (nullptr, or not a card's
// id: after the latest, so that a new page sees the cards from now on).
void view_stream_begin(ViewStream& stream, const char* last_event_id, std::int64_t now_ms);
// What is due at NOW_MS into the stream's pending bytes: false when the
// store failed (the stream goes on; the store is opened again later).
bool view_stream_poll(SiteView& view, ViewStream& stream, std::int64_t now_ms);
void view_stream_free(ViewStream& stream);
