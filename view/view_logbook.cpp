/*
 * Steps through the store's logbooks and hands each to a callback, judging from the age of its
 * last beat whether its word still holds.
 */
#include "view/view_logbook.h"

#include "daemon/format_text.h"

bool view_each_logbook(SiteView& view, std::int64_t now_ms,
                       void (*each)(const ViewLogbook& logbook, void* data), void* data) {
  if (!view.logbooks) {
    return true;
  }
  StoreQuery* s = site_view_statement(view, view_logbooks);
  bool row = false;
  bool ok = true;
  while ((ok = card_store_step(view.store, s, row)) && row) {
    ViewLogbook logbook = {};
    std::size_t n = 0;
    const char* name = store_column_text(s, 0, n);
    format_text(logbook.name, sizeof logbook.name, "%.*s", static_cast<int>(n), name);
    logbook.said_up = store_column_number(s, 1) != 0;
    logbook.since_ms = store_column_number(s, 2);
    logbook.beat_ms = store_column_number(s, 3);
    // With a limit of 150000 ms, a beat 149999 ms old still counts as connected and one of 150000
    // does not.
    logbook.connected = logbook.said_up && now_ms - logbook.beat_ms < logbook_silent_ms;
    each(logbook, data);
  }
  store_query_reset(s);
  return ok;
}
