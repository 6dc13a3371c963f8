#include "view/site_view.h"

namespace {

// In the order of ViewStatement. The newest first by the time a card was
// read, so that each of the three searches walks its own index from its
// end (read_at, then the rowid that breaks a tie); the cards after one in
// the order the logbook took them, as the live page follows them.
constexpr const char* statement_texts[view_statement_count] = {
    "SELECT r.reader, s.line, s.taken_at, "
    "(SELECT max(read_at) FROM cards c WHERE c.reader = r.reader), "
    "(SELECT count(*) FROM cards c WHERE c.reader = r.reader AND c.read_at >= ?1), "
    "(SELECT coalesce(sum(e.last - e.first + 1), 0) FROM events e WHERE e.at >= ?1 "
    "AND e.kind = 'lost' AND e.reader = r.reader), "
    "(SELECT coalesce(sum(t.taken), 0) FROM streams t WHERE t.reader = r.reader) "
    "FROM (SELECT reader FROM statuses UNION SELECT DISTINCT reader FROM streams) r "
    "LEFT JOIN statuses s ON s.reader = r.reader ORDER BY r.reader",
    "SELECT 1 FROM streams WHERE reader = ?1 UNION ALL SELECT 1 FROM statuses WHERE reader = ?1 "
    "LIMIT 1",
    "SELECT rowid, read_at, reader, facility, card, journal, seq, synced FROM cards "
    "WHERE read_at >= ?1 AND read_at < ?2 ORDER BY read_at DESC, rowid DESC LIMIT ?3",
    "SELECT rowid, read_at, reader, facility, card, journal, seq, synced FROM cards "
    "WHERE reader = ?4 AND read_at >= ?1 AND read_at < ?2 ORDER BY read_at DESC, rowid DESC "
    "LIMIT ?3",
    "SELECT rowid, read_at, reader, facility, card, journal, seq, synced FROM cards "
    "WHERE facility = ?5 AND card = ?6 AND read_at >= ?1 AND read_at < ?2 "
    "AND (CAST(?4 AS TEXT) IS NULL OR reader = ?4) ORDER BY read_at DESC, rowid DESC LIMIT ?3",
    "SELECT rowid, read_at, reader, facility, card, journal, seq, synced FROM cards "
    "WHERE rowid > ?1 ORDER BY rowid LIMIT ?2",
    "SELECT rowid, read_at, taken_at, synced FROM cards ORDER BY rowid DESC LIMIT 1",
    "SELECT rowid, at, kind, reader, journal, first, last, text FROM events "
    "WHERE at >= ?1 AND at < ?2 AND (CAST(?4 AS TEXT) IS NULL OR reader = ?4) "
    "AND (CAST(?5 AS TEXT) IS NULL OR kind = ?5) ORDER BY at DESC, rowid DESC LIMIT ?3",
    "SELECT reader, kind, count(*), coalesce(sum(last - first + 1), 0) FROM events "
    "WHERE at >= ?1 GROUP BY reader, kind ORDER BY reader, kind",
    "SELECT pg_database_size(current_database())",
    "SELECT name, connected, since, beat FROM logbooks ORDER BY name",
};

}  // namespace

bool site_view_ready(SiteView& view) {
  if (view.open) {
    return true;
  }
  card_store_close(view.store);
  view.store = CardStore{};
  if (!card_store_open_read(view.store, view.address)) {
    return false;
  }
  for (int i = 0; i < view_statement_count; ++i) {
    if (i == view_store_size && view.store.pg == nullptr) {
      continue;
    }
    // A store no logbook of this version has opened yet has no logbooks'
    // table: the rest is read all the same.
    if (i == view_logbooks) {
      view.logbooks = card_store_prepare(view.store, statement_texts[i], view.statements[i]);
      if (!view.logbooks && view.store.pg != nullptr) {
        // (PostgreSQL's failed statement ends nothing: none was begun.)
        view.store.error[0] = '\0';
      }
      continue;
    }
    if (!card_store_prepare(view.store, statement_texts[i], view.statements[i])) {
      site_view_close(view);
      return false;
    }
  }
  view.open = true;
  return true;
}

void site_view_fail(SiteView& view) {
  view.open = false;
  for (StoreQuery& statement : view.statements) {
    card_store_finish(statement);
  }
  // (The store's error is kept for the answer; closed at the next open.)
}

void site_view_close(SiteView& view) {
  site_view_fail(view);
  card_store_close(view.store);
}

StoreQuery* site_view_statement(SiteView& view, ViewStatement which) {
  StoreQuery* query = &view.statements[which];
  store_query_reset(query);
  return query;
}

bool site_view_known(SiteView& view, const char* reader, bool& known) {
  StoreQuery* query = site_view_statement(view, view_known);
  store_text(query, 1, reader);
  const bool ok = card_store_step(view.store, query, known);
  store_query_reset(query);
  return ok;
}
