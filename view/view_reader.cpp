/*
 * Runs the store's readers statement from the site's last midnight and hands each row to a
 * callback as a ViewReader. The statement is reset after the loop, whether the rows ended or a
 * step failed.
 */
#include "view/view_reader.h"

#include <cstring>

#include "daemon/clock.h"
#include "daemon/format_text.h"
#include "wire/status_message.h"

bool view_each_reader(SiteView& view, std::int64_t now_ms,
                      void (*each)(const ViewReader& reader, void* data), void* data) {
  StoreQuery& query = *site_view_statement(view, view_readers);
  CardStore& store = view.store;
  store_number(&query, 1, local_midnight_ms(now_ms));
  // One object serves for all rows, so a callback has to copy what it wants to keep.
  ViewReader r;
  bool row = false;
  bool ok = true;
  while ((ok = card_store_step(store, &query, row)) && row) {
    std::size_t n = 0;
    const char* name = store_column_text(&query, 0, n);
    format_text(r.name, sizeof r.name, "%.*s", static_cast<int>(n), name);
    std::size_t line_length = 0;
    const char* line = store_column_text(&query, 1, line_length);
    StatusMessage status = {};
    // A status that cannot be read counts as none, and the reader is still shown.
    r.has_status =
        !store_column_null(&query, 1) && read_status_message(line, line_length, status) == nullptr;
    r.status_length = r.has_status ? status_text_read(status, r.status, sizeof r.status) : 0;
    // The length comes first: "offline" has 7 characters and fails before any byte is compared.
    r.online = r.status_length == 6 && std::memcmp(r.status, "online", 6) == 0;
    r.since_ms = r.has_status ? store_column_number(&query, 2) : 0;
    r.seen = !store_column_null(&query, 3);
    r.last_seen_ms = store_column_number(&query, 3);
    r.today = store_column_number(&query, 4);
    r.lost_today = store_column_number(&query, 5);
    r.taken = store_column_number(&query, 6);
    each(r, data);
  }
  store_query_reset(&query);
  return ok;
}
