/*
 * Writes the view's HTML page into a reply: the site's zone, a table of readers, a line per
 * logbook, a search form and a table of cards. view_page sets the order and the reply's status;
 * the store's rows come in through callbacks, which get the text to write to and the page's offset
 * by their data pointer. The reader rows also fill a second text with options, which the search
 * form takes in later, so the readers have to be read before the form is written. A store failure
 * does not cut the page short: headings and tables stay, and an error line with status 503 follows
 * them.
 */
#include <time.h>

#include <cstring>
#include <initializer_list>
#include <utility>

#include "daemon/format_text.h"
#include "query/query_output.h"
#include "view/view_answers.h"
#include "view/view_logbook.h"

namespace {

// The page's style and script are the view's own (view_assets): a site's
// server often has no way out to the internet, and a page that needs one
// shows nothing.
constexpr char head[] = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>cardmon: the site's readers and cards</title>
<link rel="stylesheet" href="view.css">
</head>
<body>
<h1>cardmon: the site's readers and cards</h1>
)html";

constexpr char script[] = "<script src=\"view.js\"></script>\n";

constexpr char tail[] = "</body>\n</html>\n";

// For a text that ends in a NUL; a status or a store's column comes with its length and goes to
// text_html directly.
void html(ViewText& text, const char* value) { text_html(text, value, std::strlen(value)); }

// A time as the page shows it: 2027-01-01 09:00:00, its offset only when
// it is not the zone's now (the page says that once: a card of summer in
// winter says its own).
void html_time(ViewText& text, std::int64_t time_ms, bool known, const char* offset) {
  if (!known) {
    text_add(text, "-");
    return;
  }
  char t[time_text_size];
  // The full text has 29 characters, as in 2027-01-01T09:00:00.000+01:00: date and time at 0 to
  // 18, milliseconds up to 22, the offset at 23 to 28. A shorter one lacks the parts cut out
  // below, so nothing is written for it.
  if (time_text(time_ms, false, t) < 29) {
    return;
  }
  t[10] = ' ';
  text_bytes(text, t, 19);
  // With +01:00 as the page's offset, a time ending in +02:00 keeps its own and one ending in
  // +01:00 is shown without.
  if (std::memcmp(t + 23, offset, 6) != 0) {
    text_bytes(text, t + 23, 6);
  }
}

// What add_reader_row needs besides the row. The pointers are view_page's and serve only while its
// call of view_each_reader runs.
struct PageReaders {
  ViewText* text;
  const char* offset;
  const ViewQuery* query;
  ViewText* options;  // the search's choice of reader
};

// Writes to two texts at once: a row of the readers' table, and the same reader as an option for
// the form further down the page.
void add_reader_row(const ViewReader& r, void* data) {
  auto& page = *static_cast<PageReaders*>(data);
  ViewText& text = *page.text;
  text_add(text, "<tr data-reader=\"");
  html(text, r.name);
  text_add(text, "\"><td>");
  html(text, r.name);
  text_add(text, r.online ? "</td><td class=\"online\">" : "</td><td class=\"offline\">");
  if (r.has_status) {
    text_html(text, r.status, r.status_length);
  } else {
    text_add(text, "-");
  }
  text_add(text, "</td><td class=\"wide\">");
  // A reader without a status has since_ms 0; has_status makes that a dash and not a date in 1970.
  html_time(text, r.since_ms, r.has_status, page.offset);
  text_add(text, "</td><td>");
  html_time(text, r.last_seen_ms, r.seen, page.offset);
  text_add(text, "</td><td class=\"n\">");
  text_number(text, r.today);
  text_add(text, r.lost_today > 0 ? "</td><td class=\"n lost\">" : "</td><td class=\"n\">");
  text_number(text, r.lost_today);
  text_add(text, "</td></tr>\n");
  ViewText& options = *page.options;
  // When no reader is asked for, no name matches and none is marked selected; the browser then
  // takes the first option, which search_form writes as "every reader".
  text_add(options,
           std::strcmp(page.query->reader, r.name) == 0 ? "<option selected>" : "<option>");
  html(options, r.name);
  text_add(options, "</option>");
}

struct PageLogbooks {
  ViewText* text;
  const char* offset;
};

// There are three cases: connected, with since_ms; said_up but not connected, with beat_ms;
// neither, with since_ms again. The choices below have to keep the same conditions, or the words
// and the time would speak of different things.
void add_logbook_line(const ViewLogbook& logbook, void* data) {
  const auto& page = *static_cast<PageLogbooks*>(data);
  ViewText& text = *page.text;
  text_add(text, logbook.connected ? "<p class=\"logbook\">Logbook <b>"
                                   : "<p class=\"logbook lost\">Logbook <b>");
  html(text, logbook.name);
  text_add(text, logbook.connected ? "</b>: connected to the broker since "
                 : logbook.said_up ? "</b>: not heard of since "
                                   : "</b>: not connected to the broker since ");
  html_time(text, logbook.said_up && !logbook.connected ? logbook.beat_ms : logbook.since_ms, true,
            page.offset);
  text_add(text, logbook.said_up && !logbook.connected
                     ? " (a logbook connected says so each minute)</p>\n"
                     : "</p>\n");
}

struct PageCards {
  ViewText* text;
  const char* offset;
};

// Takes the row by column position: 0 id, 1 time, 2 reader, 3 and 4 the card's two numbers, 5
// journal, 6 seq, 7 zero when the clock was not set. A change in the order of the statement's
// columns has to be made here too.
void add_card_row(const StoreQuery* row, void* data) {
  const auto& page = *static_cast<PageCards*>(data);
  ViewText& text = *page.text;
  text_add(text, "<tr data-id=\"");
  text_number(text, store_column_number(row, 0));
  text_add(text, "\"><td>");
  html_time(text, store_column_number(row, 1), true, page.offset);
  text_add(text, "</td><td>");
  std::size_t length = 0;
  const char* reader = store_column_text(row, 2, length);
  text_html(text, reader, length);
  // Facility 12 and number 345 read 012,00345: nine characters and the NUL.
  char card[16];
  format_text(card, sizeof card, "%03lld,%05lld",
              static_cast<long long>(store_column_number(row, 3)),
              static_cast<long long>(store_column_number(row, 4)));
  text_add(text, "</td><td class=\"card\">");
  text_add(text, card);
  text_add(text, "</td><td class=\"wide\">seq ");
  text_number(text, store_column_number(row, 6));
  text_add(text, " of ");
  const char* journal = store_column_text(row, 5, length);
  text_html(text, journal, length);
  if (store_column_number(row, 7) == 0) {
    text_add(text, " (clock not set)");
  }
  text_add(text, "</td></tr>\n");
}

// The zone the page's times are in, now: "CET, UTC+01:00" in SAID, its
// offset (+01:00) in OFFSET.
void zone(std::int64_t now_ms, char (&said)[64], char (&offset)[8]) {
  const auto t = static_cast<time_t>(now_ms / 1000);
  struct tm local = {};
  // A time that cannot be broken down gives UTC and +00:00, so the page still has a zone to name.
  if (localtime_r(&t, &local) == nullptr) {
    local.tm_gmtoff = 0;
    local.tm_zone = "UTC";
  }
  // The sign is taken off before the divisions, or hours and minutes would each carry one: -12600
  // seconds gives 3 hours and 210 % 60 = 30 minutes, said as -03:30.
  const long seconds = local.tm_gmtoff < 0 ? -local.tm_gmtoff : local.tm_gmtoff;
  format_text(offset, sizeof offset, "%c%02ld:%02ld", local.tm_gmtoff < 0 ? '-' : '+',
              seconds / 3600, seconds / 60 % 60);
  format_text(said, sizeof said, "%s, UTC%s", local.tm_zone != nullptr ? local.tm_zone : "",
              offset);
}

// A search's value as the form shows it again.
void field(ViewText& text, const char* label, const char* name, const char* type, const char* value,
           const char* hint) {
  // Only VALUE goes through html. Label, name, type and hint are written as they stand, so they
  // have to be constant text that fits an attribute.
  text_add(text, "<label>");
  text_add(text, label);
  text_add(text, "<input name=\"");
  text_add(text, name);
  text_add(text, "\" type=\"");
  text_add(text, type);
  text_add(text, "\" value=\"");
  html(text, value);
  text_add(text, "\" placeholder=\"");
  text_add(text, hint);
  text_add(text, "\"></label>\n");
}

// The search: a form that works without the script, its values as
// QUERY has them, its choice of reader the store's (OPTIONS).
void search_form(ViewText& text, const ViewQuery& query, const ViewText& options) {
  text_add(text,
           "<h2>Search</h2>\n<form method=\"get\" action=\"./\">\n<label>Reader"
           "<select name=\"reader\"><option value=\"\">every reader</option>");
  text_join(text, options);
  text_add(text, "</select></label>\n");
  const char* card = "";
  char card_text[16] = {};
  if (query.card) {
    format_text(card_text, sizeof card_text, "%03u,%05u", query.facility, query.number);
    card = card_text;
  }
  field(text, "Card", "card", "text", card, "012,34567");
  char from[32] = {};
  char to[32] = {};
  // INTO is the array from or to itself as a pointer, so the copy fills the form's values.
  for (auto [time, into] : {std::pair{query.from_ms, from}, std::pair{query.to_ms, to}}) {
    char t[time_text_size];
    // A bound not given still has its extreme value and leaves the field blank. The 19 characters,
    // as in 2027-01-01T08:00:00, are the form a datetime-local input takes; the zeroed array ends
    // them. A time asked for as -2h comes back as the moment it stood for.
    if (time != INT64_MIN && time != INT64_MAX && time_text(time, false, t) >= 19) {
      std::memcpy(into, t, 19);
    }
  }
  // The type brings a second attribute along: its inner quote closes type, and a step of 1 lets
  // the input hold seconds.
  field(text, "From", "from", "datetime-local\" step=\"1", from, "2027-01-01T08:00");
  field(text, "To", "to", "datetime-local\" step=\"1", to, "2027-01-01T18:00");
  text_add(text, "<button type=\"submit\">Search</button></form>\n");
}

// The cards QUERY asks for (the newest, or those searched for), when
// READ (else the table without them): false when the store failed.
bool cards_table(SiteView& view, const ViewQuery& query, const char* offset, ViewText& text,
                 bool read) {
  // Only reader, card, from and to make a search; a limit alone leaves the page on the latest
  // cards.
  const bool live = !query.searched;
  text_add(text, live ? "<h2>Latest cards</h2>\n" : "<h2>Cards found</h2>\n");
  text_add(text, live ? "<div class=\"scroll\"><table id=\"cards\" data-live=\"yes\">"
                      : "<div class=\"scroll\"><table id=\"cards\" data-live=\"no\">");
  text_add(text,
           "\n<thead><tr><th>Time</th><th>Reader</th><th>Card</th>"
           "<th class=\"wide\">Card of</th></tr></thead>\n<tbody>\n");
  const std::size_t before = text.used;
  bool ok = true;
  if (read) {
    PageCards cards = {&text, offset};
    ok = view_each_card(view, query, add_card_row, &cards);
  }
  text_add(text, "</tbody></table></div>\n");
  // The text grew by the closing tags alone, so no row was written; the literal has to be the one
  // added above, letter for letter. After a failed or skipped read nothing is said, as an empty
  // table then does not mean that there are no cards.
  if (read && ok && text.used == before + std::strlen("</tbody></table></div>\n")) {
    text_add(text, live ? "<p id=\"no-cards\">No card yet.</p>\n"
                        : "<p id=\"no-cards\">No card matches the search.</p>\n");
  }
  return ok;
}

}  // namespace

// Once ok is false the later reads are skipped, but their markup is still written. A bad query
// gives 400; a store failure gives 503, which replaces a 400 set earlier. The caller holds the
// view's lock.
void view_page(SiteView& view, const ViewQuery& query, const char* query_error, std::int64_t now_ms,
               ViewReply& reply) {
  reply.type = "text/html; charset=utf-8";
  ViewText& text = reply.body;
  text_add(text, head);
  char offset[8];
  char said[64];
  zone(now_ms, said, offset);
  // (The script shows the stream's times as the page does: the offset it
  // leaves out is this one.)
  text_add(text, "<p class=\"zone\" id=\"zone\" data-offset=\"");
  html(text, offset);
  text_add(text, "\">Times are the site's: ");
  html(text, said);
  text_add(text,
           ". <span id=\"live\">not live: this page does not follow the site without "
           "JavaScript (reload it)</span></p>\n");
  const bool ready = site_view_ready(view);
  ViewText options;
  text_add(text,
           "<h2>Readers</h2>\n<div class=\"scroll\"><table id=\"readers\">\n<thead><tr>"
           "<th>Reader</th><th>Status</th><th class=\"wide\">Since</th><th>Last card</th>"
           "<th>Cards today</th><th>Lost today</th></tr></thead>\n<tbody>\n");
  PageReaders page = {&text, offset, &query, &options};
  bool ok = ready && view_each_reader(view, now_ms, add_reader_row, &page);
  text_add(text, "</tbody></table></div>\n");
  PageLogbooks logbooks = {&text, offset};
  ok = ok && view_each_logbook(view, now_ms, add_logbook_line, &logbooks);
  search_form(text, query, options);
  // The options are in the page by now, and this text belongs to nobody else.
  text_free(options);
  if (query_error != nullptr) {
    reply.status = 400;
    text_add(text, "<p class=\"error\" id=\"error\">");
    html(text, query_error);
    text_add(text, "</p>\n");
  }
  bool known = true;
  // Without this question, a mistyped reader would look like one that has no cards. It is skipped
  // when the query is already refused, so that the page shows one reason for a 400 and not two.
  if (ok && query_error == nullptr && query.reader[0] != '\0') {
    ok = site_view_known(view, query.reader, known);
    if (ok && !known) {
      reply.status = 400;
      text_add(text, "<p class=\"error\" id=\"error\">no reader ");
      html(text, query.reader);
      text_add(text, " in the store: it has sent no card and no status</p>\n");
    }
  }
  const bool read = ok && known && query_error == nullptr;
  // cards_table stands on the left of && so that it runs, and writes its heading and table, even
  // when ok is already false.
  ok = cards_table(view, query, offset, text, read) && ok;
  if (!ok) {
    reply.status = 503;
    text_add(text, "<p class=\"error\" id=\"error\">the store cannot be read: ");
    html(text, view.store.error);
    text_add(text, "</p>\n");
    site_view_fail(view);
  }
  text_add(text, script);
  text_add(text, tail);
}
