// The view's hold on the site's store: opened to read only (a SQLite file,
// or a PostgreSQL database as a role that can only read), its statements
// prepared once, one request at a time (a lock: the store's connection is
// one). A store that fails is closed and opened again at the next request,
// so that a database restarted comes back without the view's restart.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "store/card_store.h"
#include "view/view_text.h"

// The statements the view runs, in the order of site_view.cpp's table.
enum ViewStatement : int {
  view_readers,       // each reader, as view_reader.h has it
  view_known,         // whether a reader is in the store
  view_cards_latest,  // the newest cards, of every reader
  view_cards_reader,  // the newest of one reader
  view_cards_card,    // the newest of one card
  view_cards_after,   // the cards taken after one, oldest first
  view_cards_top,     // the id of the card taken last, and its times
  view_events,        // the newest events
  view_events_hour,   // each reader's events of each kind since a time
  view_store_size,    // a PostgreSQL store's size (none in SQLite: the file's)
  view_logbooks,      // each logbook's link to the broker
  view_statement_count
};

struct SiteView {
  const char* address = nullptr;  // the store's
  CardStore store;
  bool open = false;
  bool logbooks = false;  // the store tells the logbooks' links (one written before: not)
  StoreQuery statements[view_statement_count];
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  std::atomic<bool> stopping{false};
  // What the page and /metrics say of the view itself.
  const char* const* certificates = nullptr;  // PEM files whose expiry /metrics gives
  int certificate_count = 0;
};

// What a request is answered with: its HTTP status, its type, its body.
struct ViewReply {
  int status = 200;
  const char* type = "application/json";
  ViewText body;
};

// The store open, its statements ready (opened when it is not): false, said
// in the store's error, when it cannot be.
bool site_view_ready(SiteView& view);
// The store given up after a failure (opened again when next asked).
void site_view_fail(SiteView& view);
void site_view_close(SiteView& view);
// Statement WHICH, reset, its parameters cleared.
StoreQuery* site_view_statement(SiteView& view, ViewStatement which);
// Whether READER is in the store (has sent a card or a status): KNOWN set,
// or false when the store failed.
bool site_view_known(SiteView& view, const char* reader, bool& known);
