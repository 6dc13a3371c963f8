/*
 * Answers one question put to the card store and writes the answer as text, CSV or JSON lines.
 * card_query_run opens a read on the store, turns down a reader the store does not know, then
 * hands over to show_readers or to show_rows, which prepare a statement, bind its numbered
 * parameters and step through its rows. The row writers fetch columns by position, so each SELECT
 * list and its writer must change together. A failure of the store comes back as -1 and becomes
 * the error text; a failure to write stays in out.error, where the caller has to look for it.
 */
#include "query/card_query.h"

#include <time.h>

#include <cstring>

#include "daemon/clock.h"
#include "daemon/exit_status.h"
#include "daemon/format_text.h"
#include "wire/status_message.h"

namespace {

// A reader is listed if it has a status or a stream; UNION folds one that has both into a single
// row. The left join keeps a reader without a status, with NULL for line and taken_at, and
// max(read_at) is NULL for one without cards. ?1 is the start of today, with no upper bound.
constexpr char readers_sql[] =
    "SELECT r.reader, s.line, s.taken_at, "
    "(SELECT max(read_at) FROM cards c WHERE c.reader = r.reader), "
    "(SELECT count(*) FROM cards c WHERE c.reader = r.reader AND c.read_at >= ?1) "
    "FROM (SELECT reader FROM statuses UNION SELECT DISTINCT reader FROM streams) r "
    "LEFT JOIN statuses s ON s.reader = r.reader ORDER BY r.reader";
// Looks in the same two tables as readers_sql, so a reader is known here exactly when the readers
// list shows it.
constexpr char known_sql[] =
    "SELECT 1 FROM streams WHERE reader = ?1 UNION ALL SELECT 1 FROM statuses WHERE reader = ?1 "
    "LIMIT 1";
// ?3: one reader's, or every reader's (NULL; typed, as PostgreSQL asks of a
// parameter it cannot tell the type of).
constexpr char cards_sql[] =
    "SELECT read_at, reader, facility, card, journal, seq, synced, line FROM cards "
    "WHERE read_at >= ?1 AND read_at < ?2 AND (CAST(?3 AS TEXT) IS NULL OR reader = ?3) ORDER BY "
    "rowid";
// Has the columns of cards_sql in the same order, because out_card prints both, and the same ?1 to
// ?3, so that show_rows binds those in one place.
constexpr char card_sql[] =
    "SELECT read_at, reader, facility, card, journal, seq, synced, line FROM cards "
    "WHERE facility = ?4 AND card = ?5 AND read_at >= ?1 AND read_at < ?2 "
    "AND (CAST(?3 AS TEXT) IS NULL OR reader = ?3) ORDER BY rowid";
// ?4 is the kind here but the facility in card_sql, so show_rows binds it according to the
// question. Left unbound it counts as NULL, and every kind passes.
constexpr char events_sql[] =
    "SELECT at, kind, reader, journal, first, last, text FROM events "
    "WHERE at >= ?1 AND at < ?2 AND (CAST(?3 AS TEXT) IS NULL OR reader = ?3) AND (CAST(?4 AS "
    "TEXT) IS NULL OR kind = ?4) "
    "ORDER BY rowid";

// Writes the column exactly as stored, with no quotes or escapes. Free text, such as an event's,
// must go through out_json or out_csv instead.
void out_column(QueryOutput& out, const StoreQuery* s, int i) {
  std::size_t length = 0;
  const char* text = store_column_text(s, i, length);
  out_bytes(out, text, length);
}

// The start of today, as the output's zone has it.
std::int64_t today_ms(std::int64_t now_ms, bool utc) {
  // The second addition and remainder keep the result right before 1970, where % gives a negative
  // number: for -1 the remainder becomes 86399999, and the day starts at -86400000.
  return utc ? now_ms - ((now_ms % 86400000) + 86400000) % 86400000 : local_midnight_ms(now_ms);
}

// A copy of one result row, because rows are printed only after later steps have moved the query
// on. The line is not terminated: its length alone says where it ends.
struct ReaderRow {
  std::int64_t since;  // 0: no status
  std::int64_t last_seen;
  std::int64_t today;
  std::size_t status_length;
  std::size_t line_length;  // 0: no status
  bool seen;
  char reader[reader_name_max + 1];
  char status[status_text_max * 4 + 1];
  char line[status_message_max + 1];
};

// The row a step of S is on.
void read_reader(const StoreQuery* s, ReaderRow& r, std::size_t& width) {
  std::size_t n = 0;
  const char* reader = store_column_text(s, 0, n);
  format_text(r.reader, sizeof r.reader, "%.*s", static_cast<int>(n), reader);
  width = n > width ? n : width;
  const char* line = store_column_text(s, 1, r.line_length);
  std::memcpy(r.line, line, r.line_length < sizeof r.line ? r.line_length : 0);
  StatusMessage status = {};
  r.since = 0;
  r.status_length = 0;
  // A stored line that cannot be read counts as no status at all: since and both lengths are then
  // 0, and every form shows the reader as one that has sent none.
  if (!store_column_null(s, 1) && read_status_message(line, r.line_length, status) == nullptr) {
    r.since = store_column_number(s, 2);
    r.status_length = status_text_read(status, r.status, sizeof r.status);
  } else {
    r.line_length = 0;
  }
  // A flag of its own tells "no card yet" from a time of 0; last_seen means something only when it
  // is set.
  r.seen = !store_column_null(s, 3);
  r.last_seen = store_column_number(s, 3);
  r.today = store_column_number(s, 4);
}

// A time as JSON: a string, or null when not KNOWN.
void out_json_time(QueryOutput& out, std::int64_t time_ms, bool known) {
  if (!known) {
    out_text(out, "null");
    return;
  }
  out_text(out, "\"");
  out_time(out, time_ms);
  out_text(out, "\"");
}

void out_reader(QueryOutput& out, QueryForm form, const ReaderRow& r, std::size_t width) {
  const std::size_t n = std::strlen(r.reader);
  if (form == QueryForm::json_lines) {
    out_text(out, "{\"reader\":");
    out_json(out, r.reader, n);
    out_text(out, ",\"status\":");
    if (r.line_length > 0) {
      // The message goes in without quotes, as a JSON value nested in this object. Only a line
      // that read_status_message accepted still has a length here.
      out_bytes(out, r.line, r.line_length);
    } else {
      out_text(out, "null");
    }
    out_text(out, ",\"since\":");
    out_json_time(out, r.since, r.since != 0);
    out_text(out, ",\"last_seen\":");
    out_json_time(out, r.last_seen, r.seen);
    out_text(out, ",\"cards_today\":");
    out_number(out, r.today);
    out_text(out, "}\n");
    return;
  }
  if (form == QueryForm::csv) {
    out_csv(out, r.reader, n);
    out_text(out, ",");
    // An unknown time leaves its field empty, but the commas around it are still written, so the
    // columns keep their places.
    if (r.since != 0) {
      out_time(out, r.since);
    }
    out_text(out, ",");
    if (r.seen) {
      out_time(out, r.last_seen);
    }
    out_text(out, ",");
    out_number(out, r.today);
    out_text(out, ",");
    out_csv(out, r.status, r.status_length);
    out_text(out, "\n");
    return;
  }
  // These widths, and the 2 and 7 below, must match those of the heading in show_readers.
  const std::size_t time_width = out.utc ? 24 : 29;
  out_padded(out, r.reader, n, width + 2);
  char time[time_text_size] = "-";
  std::size_t length = r.since != 0 ? time_text(r.since, out.utc, time) : 1;
  out_padded(out, time, length, time_width + 2);
  // The buffer still holds the first time, so the dash is put back for a reader without cards.
  format_text(time, sizeof time, "-");
  length = r.seen ? time_text(r.last_seen, out.utc, time) : 1;
  out_padded(out, time, length, time_width + 2);
  char today[24];
  format_text(today, sizeof today, "%lld", static_cast<long long>(r.today));
  out_padded(out, today, std::strlen(today), 7);
  if (r.line_length > 0) {
    out_bytes(out, r.status, r.status_length);
  } else {
    out_text(out, "-");
  }
  out_text(out, "\n");
}

int show_readers(CardStore& store, std::int64_t now_ms, QueryForm form, QueryOutput& out) {
  StoreQuery query;
  StoreQuery* s = &query;
  if (!card_store_prepare(store, readers_sql, query)) {
    return -1;
  }
  store_number(s, 1, today_ms(now_ms, out.utc));
  // A site's readers, read a thousand at a time so that the text's columns
  // line up (a site of more: each thousand aligned of its own).
  static ReaderRow rows[1024];
  constexpr std::size_t rows_max = sizeof rows / sizeof rows[0];
  std::size_t count = 0;
  // The length of "READER", so the heading fits even when all names are shorter. It only grows,
  // from one batch to the next.
  std::size_t width = 6;
  bool headed = false;
  if (form == QueryForm::csv) {
    out_text(out, "reader,since,last_seen,cards_today,status\n");
  }
  bool ok = true;
  for (;;) {
    bool row = false;
    ok = card_store_step(store, s, row);
    if (row) {
      read_reader(s, rows[count++], width);
    }
    // Goes on reading until the batch is full or the rows end. With 1500 readers the part below
    // runs twice, for 1024 rows and then for 476; with exactly 1024 its second run prints nothing
    // and ends the loop.
    if (row && count < rows_max) {
      continue;
    }
    // The heading waits for the first batch, whose longest name sets the column: a name of 10
    // characters makes it 12 wide. With no readers, text prints nothing, while CSV has its heading
    // already.
    if (form == QueryForm::text && !headed && count > 0) {
      headed = true;
      const std::size_t time_width = (out.utc ? 24 : 29) + 2;
      out_padded(out, "READER", 6, width + 2);
      out_padded(out, "SINCE", 5, time_width);
      out_padded(out, "LAST SEEN", 9, time_width);
      out_padded(out, "TODAY", 5, 7);
      out_text(out, "STATUS\n");
    }
    for (std::size_t i = 0; i < count; ++i) {
      out_reader(out, form, rows[i], width);
    }
    count = 0;
    if (!row) {
      break;
    }
  }
  card_store_finish(query);
  return ok ? 0 : -1;
}

void out_card(QueryOutput& out, const StoreQuery* s, QueryForm form) {
  if (form == QueryForm::json_lines) {
    // The stored line is the whole JSON answer, so no other column is read.
    out_column(out, s, 7);
    out_text(out, "\n");
    return;
  }
  const char separator = form == QueryForm::csv ? ',' : ' ';
  out_time(out, store_column_number(s, 0));
  out_bytes(out, &separator, 1);
  if (form == QueryForm::text) {
    // FFF,CCCCC as cardmon prints it.
    char numbers[16];
    // Facility 7 and card 123 give " 007,00123  ", 12 characters. The leading space and the
    // separator before it set the numbers two spaces from the time.
    format_text(numbers, sizeof numbers, " %03lld,%05lld  ",
                static_cast<long long>(store_column_number(s, 2)),
                static_cast<long long>(store_column_number(s, 3)));
    out_text(out, numbers);
    out_column(out, s, 1);
    out_text(out, "  seq ");
    out_number(out, store_column_number(s, 5));
    out_text(out, " of ");
    out_column(out, s, 4);
    if (store_column_number(s, 6) == 0) {
      out_text(out, "  (the board's clock was not set)");
    }
    out_text(out, "\n");
    return;
  }
  out_column(out, s, 1);
  out_text(out, ",");
  out_number(out, store_column_number(s, 2));
  out_text(out, ",");
  out_number(out, store_column_number(s, 3));
  out_text(out, ",");
  out_column(out, s, 4);
  out_text(out, ",");
  out_number(out, store_column_number(s, 5));
  out_text(out, store_column_number(s, 6) != 0 ? ",true\n" : ",false\n");
}

void out_event(QueryOutput& out, const StoreQuery* s, QueryForm form) {
  std::size_t length = 0;
  const char* text = store_column_text(s, 6, length);
  // An event without a journal has no first and last either: JSON leaves out all three.
  const bool seqs = !store_column_null(s, 3);
  if (form == QueryForm::json_lines) {
    out_text(out, "{\"time\":\"");
    out_time(out, store_column_number(s, 0));
    out_text(out, "\",\"kind\":\"");
    out_column(out, s, 1);
    out_text(out, "\",\"reader\":\"");
    out_column(out, s, 2);
    out_text(out, "\"");
    if (seqs) {
      out_text(out, ",\"journal\":\"");
      out_column(out, s, 3);
      out_text(out, "\",\"first\":");
      out_number(out, store_column_number(s, 4));
      out_text(out, ",\"last\":");
      out_number(out, store_column_number(s, 5));
    }
    out_text(out, ",\"text\":");
    out_json(out, text, length);
    out_text(out, "}\n");
    return;
  }
  if (form == QueryForm::csv) {
    out_time(out, store_column_number(s, 0));
    out_text(out, ",");
    out_column(out, s, 1);
    out_text(out, ",");
    out_column(out, s, 2);
    out_text(out, ",");
    if (seqs) {
      out_column(out, s, 3);
      out_text(out, ",");
      out_number(out, store_column_number(s, 4));
      out_text(out, ",");
      out_number(out, store_column_number(s, 5));
      out_text(out, ",");
    } else {
      // Ends three empty fields, journal, first and last, so that text stays the seventh column as
      // the heading has it.
      out_text(out, ",,,");
    }
    out_csv(out, text, length);
    out_text(out, "\n");
    return;
  }
  out_time(out, store_column_number(s, 0));
  out_text(out, "  ");
  out_bytes(out, text, length);
  out_text(out, "\n");
}

int show_rows(CardStore& store, const QuerySettings& settings, QueryOutput& out) {
  const char* sql = settings.what == QueryWhat::cards  ? cards_sql
                    : settings.what == QueryWhat::card ? card_sql
                                                       : events_sql;
  StoreQuery query;
  StoreQuery* s = &query;
  if (!card_store_prepare(store, sql, query)) {
    return -1;
  }
  store_number(s, 1, settings.from_ms);
  store_number(s, 2, settings.to_ms);
  // Without a reader ?3 stays unbound, which the statements take as every reader.
  if (settings.reader != nullptr) {
    store_text(s, 3, settings.reader);
  }
  if (settings.what == QueryWhat::card) {
    store_number(s, 4, settings.facility);
    store_number(s, 5, settings.number);
  }
  if (settings.what == QueryWhat::events && settings.kind != nullptr) {
    store_text(s, 4, settings.kind);
  }
  if (settings.form == QueryForm::csv) {
    out_text(out, settings.what == QueryWhat::events
                      ? "time,kind,reader,journal,first,last,text\n"
                      : "time,reader,facility,card,journal,seq,time_synced\n");
  }
  bool row = true;
  bool ok = true;
  // out.error is tested before the step, so a reader of the output that has gone away ends a long
  // answer early, with ok still true from the last step.
  while (out.error == 0 && (ok = card_store_step(store, s, row)) && row) {
    if (settings.what == QueryWhat::events) {
      out_event(out, s, settings.form);
    } else {
      out_card(out, s, settings.form);
    }
  }
  card_store_finish(query);
  // Failed output is not reported as -1, since the caller would then give store.error as the
  // reason.
  return ok || out.error != 0 ? 0 : -1;
}

}  // namespace

int card_query_run(CardStore& store, const QuerySettings& settings, std::int64_t now_ms,
                   QueryOutput& out, char* error, std::size_t error_size) {
  out.utc = settings.utc;
  // One snapshot of the store for the whole answer, while the logbook
  // writes.
  if (!card_store_read_begin(store)) {
    format_text(error, error_size, "%s", store.error);
    return 1;
  }
  // Without this check a mistyped name would look like a reader with no cards in the range. It
  // runs within the same read as the answer, so both see the same readers.
  if (settings.reader != nullptr) {
    StoreQuery known;
    bool row = false;
    const bool ok = card_store_prepare(store, known_sql, known);
    if (ok) {
      store_text(&known, 1, settings.reader);
    }
    const bool read = ok && card_store_step(store, &known, row);
    card_store_finish(known);
    // No row from a step that worked means an unknown reader, a mistake in the request, hence
    // status_usage; a failed prepare or step is the store's error and gives 1.
    if (read && !row) {
      format_text(error, error_size,
                  "no reader %s in %s: it has sent no card and no status (cardmon-query %s "
                  "readers lists those there are)",
                  settings.reader, store.path, store.path);
      card_store_read_end(store);
      return status_usage;
    }
    if (!read) {
      format_text(error, error_size, "%s", store.error);
      return 1;
    }
  }
  const int result = settings.what == QueryWhat::readers
                         ? show_readers(store, now_ms, settings.form, out)
                         : show_rows(store, settings, out);
  if (result != 0) {
    format_text(error, error_size, "%s", store.error);
    return 1;
  }
  card_store_read_end(store);
  return 0;
}
