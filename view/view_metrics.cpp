/*
 * Builds the answer to /metrics: the readers' figures, the last hour's events, the latest card,
 * the logbooks' links, the store's size and the certificates' expiry. One row often feeds several
 * metric families, so each family is gathered in a text of its own and these are joined once the
 * rows are done. The store's part is all or nothing: if a needed query fails, its figures are
 * dropped and only cardmon_view_store_up 0 stands for them. The certificates come from files and
 * are told either way.
 */
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "daemon/format_text.h"
#include "view/view_answers.h"
#include "view/view_file.h"
#include "view/view_logbook.h"

namespace {

// Each family's lines together, as Prometheus' text format wants them:
// one text a family, joined at the end.
enum Family : int {
  online,
  status_since,
  last_seen,
  cards_today,
  lost_today,
  cards_taken,
  family_count
};

struct FamilyName {
  const char* name;
  const char* type;
  const char* help;
};

// Indexed by Family, so the rows must stay in the enum's order. The help texts have no full stop,
// as header() adds it.
constexpr FamilyName families[family_count] = {
    {"cardmon_reader_online", "gauge", "Whether the reader's latest status is online (1) or not"},
    {"cardmon_reader_status_since_seconds", "gauge",
     "When the site took the reader's latest status (seconds since 1970)"},
    {"cardmon_reader_last_seen_seconds", "gauge",
     "When the reader's latest card was read (seconds since 1970)"},
    {"cardmon_reader_cards_today", "gauge", "The reader's cards read since the site's midnight"},
    {"cardmon_reader_lost_today", "gauge",
     "The reader's cards said lost since the site's midnight"},
    {"cardmon_reader_cards_taken_total", "counter", "The reader's cards the logbook has taken"},
};

void header(ViewText& text, const char* name, const char* type, const char* help) {
  text_add(text, "# HELP ");
  text_add(text, name);
  text_add(text, " ");
  text_add(text, help);
  text_add(text, ".\n# TYPE ");
  text_add(text, name);
  text_add(text, " ");
  text_add(text, type);
  text_add(text, "\n");
}

// A value in seconds of a time in ms: 1798761600.25.
void seconds(ViewText& text, std::int64_t ms) {
  // 1798761600250 gives 1798761600 and a part of 250, written as ".250" and cut to ".25"; a whole
  // second gets no point at all.
  text_number(text, ms / 1000);
  const std::int64_t part = ms % 1000;
  if (part != 0) {
    char digits[8];
    format_text(digits, sizeof digits, ".%03lld", static_cast<long long>(part < 0 ? -part : part));
    std::size_t n = std::strlen(digits);
    // Needs no check for the start of the text: the part is not zero, so a digit other than 0
    // stops the loop.
    while (digits[n - 1] == '0') {
      --n;
    }
    text_bytes(text, digits, n);
  }
}

// Leaves the line open after the labels: the caller must add the value and the newline.
void sample(ViewText& text, const char* name, const char* reader) {
  text_add(text, name);
  text_add(text, "{reader=\"");
  text_label(text, reader, std::strlen(reader));
  text_add(text, "\"} ");
}

void add_reader(const ViewReader& r, void* data) {
  // DATA is the whole array of family_count texts, not a single one as in the JSON API.
  auto* texts = static_cast<ViewText*>(data);
  sample(texts[online], families[online].name, r.name);
  text_add(texts[online], r.online ? "1\n" : "0\n");
  // Without a status there is no sample, since a 0 would read as a time in 1970. The same goes for
  // a reader with no card.
  if (r.has_status) {
    sample(texts[status_since], families[status_since].name, r.name);
    seconds(texts[status_since], r.since_ms);
    text_add(texts[status_since], "\n");
  }
  if (r.seen) {
    sample(texts[last_seen], families[last_seen].name, r.name);
    seconds(texts[last_seen], r.last_seen_ms);
    text_add(texts[last_seen], "\n");
  }
  sample(texts[cards_today], families[cards_today].name, r.name);
  text_number(texts[cards_today], r.today);
  text_add(texts[cards_today], "\n");
  sample(texts[lost_today], families[lost_today].name, r.name);
  text_number(texts[lost_today], r.lost_today);
  text_add(texts[lost_today], "\n");
  sample(texts[cards_taken], families[cards_taken].name, r.name);
  text_number(texts[cards_taken], r.taken);
  text_add(texts[cards_taken], "\n");
}

// The events of the last hour, of each reader and kind: how many, and of
// the lost, how many cards.
bool events_hour(SiteView& view, std::int64_t now_ms, ViewText& text) {
  StoreQuery* s = site_view_statement(view, view_events_hour);
  // A sliding hour back from now, not the clock's hour; an event exactly 3600000 ms old still
  // counts.
  store_number(s, 1, now_ms - 3600000);
  // The same rows fill two families, so the second waits here until the first is complete.
  ViewText lost;
  header(text, "cardmon_events_last_hour", "gauge",
         "The logbook's events of the last hour (lost, late, refused, conflict, retired)");
  header(lost, "cardmon_cards_lost_last_hour", "gauge", "The cards said lost in the last hour");
  bool row = false;
  bool ok = true;
  while ((ok = card_store_step(view.store, s, row)) && row) {
    std::size_t reader_length = 0;
    const char* reader = store_column_text(s, 0, reader_length);
    std::size_t kind_length = 0;
    const char* kind = store_column_text(s, 1, kind_length);
    text_add(text, "cardmon_events_last_hour{reader=\"");
    text_label(text, reader, reader_length);
    text_add(text, "\",kind=\"");
    text_label(text, kind, kind_length);
    text_add(text, "\"} ");
    text_number(text, store_column_number(s, 2));
    text_add(text, "\n");
    // The length is compared first, so memcmp never reads past a shorter kind.
    if (kind_length == 4 && std::memcmp(kind, "lost", 4) == 0) {
      text_add(lost, "cardmon_cards_lost_last_hour{reader=\"");
      text_label(lost, reader, reader_length);
      text_add(lost, "\"} ");
      // Column 3 sums the ranges, both ends counted: one event with first 10 and last 14 is one
      // event above but five cards here.
      text_number(lost, store_column_number(s, 3));
      text_add(lost, "\n");
    }
  }
  store_query_reset(s);
  text_join(text, lost);
  text_free(lost);
  return ok;
}

// The logbook's last card: when it was taken, and how long after it was
// read (a board's clock that was not set says nothing of that).
bool last_card(SiteView& view, ViewText& text) {
  StoreQuery* s = site_view_statement(view, view_cards_top);
  bool row = false;
  // One step is enough, as the statement gives at most one row. An empty store gives none: both
  // families are then left out, and that is no failure.
  const bool ok = card_store_step(view.store, s, row);
  if (ok && row) {
    header(text, "cardmon_logbook_last_card_seconds", "gauge",
           "When the logbook took its latest card (seconds since 1970)");
    text_add(text, "cardmon_logbook_last_card_seconds ");
    seconds(text, store_column_number(s, 2));
    text_add(text, "\n");
  }
  // Column 3 is the card's synced flag. The lag is taken_at less read_at, so it means something
  // only when the reader's clock was set.
  if (ok && row && store_column_number(s, 3) != 0) {
    header(text, "cardmon_logbook_last_card_lag_seconds", "gauge",
           "How long after it was read the logbook took its latest card");
    text_add(text, "cardmon_logbook_last_card_lag_seconds ");
    seconds(text, store_column_number(s, 2) - store_column_number(s, 1));
    text_add(text, "\n");
  }
  store_query_reset(s);
  return ok;
}

// Each logbook's link to the broker.
struct Logbooks {
  ViewText connected;
  ViewText since;
  ViewText beat;
};

void add_logbook(const ViewLogbook& logbook, void* data) {
  auto& l = *static_cast<Logbooks*>(data);
  const std::size_t n = std::strlen(logbook.name);
  // The three texts get the same label; only the values added after the loop differ.
  for (ViewText* t : {&l.connected, &l.since, &l.beat}) {
    text_add(*t, t == &l.connected ? "cardmon_logbook_connected{logbook=\""
                 : t == &l.since   ? "cardmon_logbook_link_since_seconds{logbook=\""
                                   : "cardmon_logbook_beat_seconds{logbook=\"");
    text_label(*t, logbook.name, n);
    text_add(*t, "\"} ");
  }
  text_add(l.connected, logbook.connected ? "1\n" : "0\n");
  seconds(l.since, logbook.since_ms);
  text_add(l.since, "\n");
  seconds(l.beat, logbook.beat_ms);
  text_add(l.beat, "\n");
}

bool logbooks(SiteView& view, std::int64_t now_ms, ViewText& text) {
  // A store without the logbooks' table is no failure: true keeps the rest of the answer.
  if (!view.logbooks) {
    return true;
  }
  Logbooks l;
  header(l.connected, "cardmon_logbook_connected", "gauge",
         "Whether the logbook is connected to the broker (1): it said so within 150 s");
  header(l.since, "cardmon_logbook_link_since_seconds", "gauge",
         "Since when the logbook's link is as it said last (seconds since 1970)");
  header(l.beat, "cardmon_logbook_beat_seconds", "gauge",
         "When the logbook last said how its link is (each minute while connected)");
  const bool ok = view_each_logbook(view, now_ms, add_logbook, &l);
  // Joined and freed even when the rows failed; view_metrics then drops the whole text.
  for (ViewText* t : {&l.connected, &l.since, &l.beat}) {
    text_join(text, *t);
    text_free(*t);
  }
  return ok;
}

// The store's size: a SQLite file with its WAL; a PostgreSQL database as
// its server counts it.
void store_size(SiteView& view, ViewText& text) {
  // Stays -1 when the size cannot be told, and the family is then left out. The function returns
  // nothing, so a failure here does not turn cardmon_view_store_up to 0.
  std::int64_t bytes = -1;
  if (view.store.pg != nullptr) {
    StoreQuery* s = site_view_statement(view, view_store_size);
    bool row = false;
    if (card_store_step(view.store, s, row) && row) {
      bytes = store_column_number(s, 0);
    }
    store_query_reset(s);
  } else {
    struct stat file = {};
    if (stat(view.address, &file) == 0) {
      bytes = file.st_size;
      char wal[4200];
      format_text(wal, sizeof wal, "%s-wal", view.address);
      // The file's own size is already in bytes, so the struct can be used again. Without a WAL
      // the file counts alone.
      if (stat(wal, &file) == 0) {
        bytes += file.st_size;
      }
    }
  }
  if (bytes >= 0) {
    header(text, "cardmon_store_bytes", "gauge", "The store's size on its disk");
    text_add(text, "cardmon_store_bytes ");
    text_number(text, bytes);
    text_add(text, "\n");
  }
}

// Each certificate the view was given: when it expires, or that it cannot
// be read (then no expiry: an alert on the 0).
void certificates(const SiteView& view, ViewText& text) {
  if (view.certificate_count == 0) {
    return;
  }
  ViewText expiry;
  header(text, "cardmon_certificate_readable", "gauge",
         "Whether the certificate's file could be read as one (1) or not");
  header(expiry, "cardmon_certificate_expiry_seconds", "gauge",
         "When the certificate expires (seconds since 1970)");
  for (int i = 0; i < view.certificate_count; ++i) {
    const char* file = view.certificates[i];
    std::size_t size = 0;
    // The reason is asked for by view_file_read but not used: the metric says only 0 or 1.
    char why[8];
    char* bytes = view_file_read(file, size, why, sizeof why);
    // Only points at the file's bytes, which must therefore live until the import is done.
    gnutls_datum_t pem = {reinterpret_cast<unsigned char*>(bytes), static_cast<unsigned>(size)};
    gnutls_x509_crt_t crt = nullptr;
    time_t until = -1;
    // A failure at any of the three steps leaves until at -1. The import can fail after the init
    // has succeeded, so the release below goes by crt, not by until.
    if (bytes != nullptr && gnutls_x509_crt_init(&crt) == 0 &&
        gnutls_x509_crt_import(crt, &pem, GNUTLS_X509_FMT_PEM) == 0) {
      // GnuTLS gives -1 too when it cannot tell the time, so such a certificate is reported as not
      // readable.
      until = gnutls_x509_crt_get_expiration_time(crt);
    }
    if (crt != nullptr) {
      gnutls_x509_crt_deinit(crt);
    }
    std::free(bytes);
    text_add(text, "cardmon_certificate_readable{file=\"");
    text_label(text, file, std::strlen(file));
    text_add(text, until == -1 ? "\"} 0\n" : "\"} 1\n");
    if (until != -1) {
      text_add(expiry, "cardmon_certificate_expiry_seconds{file=\"");
      text_label(expiry, file, std::strlen(file));
      text_add(expiry, "\"} ");
      text_number(expiry, until);
      text_add(expiry, "\n");
    }
  }
  text_join(text, expiry);
  text_free(expiry);
}

}  // namespace

// REPLY's status is left as it was even when the store fails: the scrape itself still succeeds,
// and the failure is told as a metric.
void view_metrics(SiteView& view, std::int64_t now_ms, ViewReply& reply) {
  reply.type = "text/plain; version=0.0.4; charset=utf-8";
  ViewText& text = reply.body;
  ViewText texts[family_count];
  // The headers go in before any row, so a store with no readers still names each family.
  for (int i = 0; i < family_count; ++i) {
    header(texts[i], families[i].name, families[i].type, families[i].help);
  }
  // The chain stops at the first failure, so no later query runs on a store that has just failed.
  bool ok = site_view_ready(view) && view_each_reader(view, now_ms, add_reader, texts);
  ViewText rest;
  ok = ok && events_hour(view, now_ms, rest) && last_card(view, rest) &&
       logbooks(view, now_ms, rest);
  if (ok) {
    store_size(view, rest);
  }
  header(text, "cardmon_view_store_up", "gauge",
         "Whether the view could read the store (1) or not");
  text_add(text, ok ? "cardmon_view_store_up 1\n" : "cardmon_view_store_up 0\n");
  for (ViewText& family : texts) {
    // Rows gathered before a failure are thrown away, so a scrape never shows only some of the
    // readers; the texts are freed in both cases.
    if (ok) {
      text_join(text, family);
    }
    text_free(family);
  }
  if (ok) {
    text_join(text, rest);
  } else {
    // Gives up the statements, so that the next request opens the store afresh.
    site_view_fail(view);
  }
  text_free(rest);
  certificates(view, text);
}
