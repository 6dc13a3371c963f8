// A reader as the view shows it: its latest status (online or what it
// said), since when the site knows it, when its last card was read, its
// cards today and the cards said lost today, and the cards the logbook
// took of it in all. Read from the store, one reader after the other in
// the order of their names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "view/site_view.h"
#include "wire/limits.h"

struct ViewReader {
  char name[reader_name_max + 1];
  bool has_status;  // it said one (else only cards are known of it)
  bool online;      // its status is "online"
  char status[status_text_max * 4 + 1];
  std::size_t status_length;
  std::int64_t since_ms;  // when the site took the status
  bool seen;              // it has a card in the store
  std::int64_t last_seen_ms;
  std::int64_t today;       // cards read since the site's midnight
  std::int64_t lost_today;  // cards said lost since then
  std::int64_t taken;       // cards taken of it, ever
};

// Each of the store's readers to EACH, at NOW_MS: false, said in the
// store's error, when the store cannot be read.
bool view_each_reader(SiteView& view, std::int64_t now_ms,
                      void (*each)(const ViewReader& reader, void* data), void* data);
