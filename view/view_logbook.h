// A logbook as the view tells it: its name at the broker, whether its link
// is up (it said so, and said it again within two and a half minutes: it
// writes once a minute while up, so a logbook killed is not left
// "connected"), since when, and when it last wrote.
#pragma once

#include <cstdint>

#include "view/site_view.h"

constexpr std::int64_t logbook_silent_ms = 150000;

struct ViewLogbook {
  char name[256];
  bool said_up;    // its last word: connected
  bool connected;  // and that word is fresh
  std::int64_t since_ms;
  std::int64_t beat_ms;
};

// Each logbook the store tells of to EACH, at NOW_MS (none when the store
// has no logbooks' table yet): false, said in the store's error, when the
// store failed.
bool view_each_logbook(SiteView& view, std::int64_t now_ms,
                       void (*each)(const ViewLogbook& logbook, void* data), void* data);
