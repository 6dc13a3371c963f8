#include "store/card_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "daemon/format_text.h"

namespace {

// Times are milliseconds since 1970, UTC: read_at the board's clock when
// the card was read, taken_at the logbook's when it took it. A gap is open
// (lost_at NULL) until it is said lost; either way it is a row until each
// of its seqs has come (a late card splits it).
constexpr char schema[] = R"sql(
CREATE TABLE IF NOT EXISTS cards(
  reader TEXT NOT NULL, journal TEXT NOT NULL, seq INTEGER NOT NULL,
  read_at INTEGER NOT NULL, synced INTEGER NOT NULL,
  facility INTEGER NOT NULL, card INTEGER NOT NULL,
  taken_at INTEGER NOT NULL, line TEXT NOT NULL,
  PRIMARY KEY (reader, journal, seq));
CREATE INDEX IF NOT EXISTS cards_by_reader ON cards(reader, read_at);
CREATE INDEX IF NOT EXISTS cards_by_number ON cards(facility, card, read_at);
CREATE INDEX IF NOT EXISTS cards_by_time ON cards(read_at);
CREATE TABLE IF NOT EXISTS conflicts(
  reader TEXT NOT NULL, journal TEXT NOT NULL, seq INTEGER NOT NULL,
  taken_at INTEGER NOT NULL, line TEXT NOT NULL, met TEXT NOT NULL,
  PRIMARY KEY (reader, journal, seq, line));
CREATE TABLE IF NOT EXISTS streams(
  reader TEXT NOT NULL, journal TEXT NOT NULL, top INTEGER NOT NULL,
  taken INTEGER NOT NULL, made_at INTEGER NOT NULL,
  PRIMARY KEY (reader, journal)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS streams_by_made ON streams(reader, made_at);
CREATE TABLE IF NOT EXISTS gaps(
  reader TEXT NOT NULL, journal TEXT NOT NULL, first INTEGER NOT NULL,
  last INTEGER NOT NULL, opened_at INTEGER NOT NULL, opened_taken INTEGER NOT NULL,
  lost_at INTEGER,
  PRIMARY KEY (reader, journal, first)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS gaps_open ON gaps(opened_at) WHERE lost_at IS NULL;
CREATE TABLE IF NOT EXISTS events(
  at INTEGER NOT NULL, kind TEXT NOT NULL, reader TEXT NOT NULL, journal TEXT,
  first INTEGER, last INTEGER, text TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS events_by_time ON events(at);
CREATE TABLE IF NOT EXISTS readers(
  reader TEXT NOT NULL PRIMARY KEY, day_since INTEGER NOT NULL, refused INTEGER NOT NULL)
  WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS statuses(
  reader TEXT NOT NULL PRIMARY KEY, line TEXT NOT NULL, taken_at INTEGER NOT NULL) WITHOUT ROWID;
PRAGMA user_version = 1;
)sql";

// In the order of StoreStatement.
constexpr const char* statement_texts[statement_count] = {
    "SELECT top, taken FROM streams WHERE reader = ?1 AND journal = ?2",
    "INSERT INTO streams(reader, journal, top, taken, made_at) VALUES (?1, ?2, 0, 0, ?3)",
    "UPDATE streams SET top = ?3, taken = ?4 WHERE reader = ?1 AND journal = ?2",
    "SELECT count(*) FROM streams WHERE reader = ?1 AND made_at > ?2",
    "INSERT INTO cards(reader, journal, seq, read_at, synced, facility, card, taken_at, line) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT DO NOTHING",
    "SELECT line FROM cards WHERE reader = ?1 AND journal = ?2 AND seq = ?3",
    "INSERT INTO conflicts(reader, journal, seq, taken_at, line, met) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT DO NOTHING",
    "INSERT INTO gaps(reader, journal, first, last, opened_at, opened_taken, lost_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
    "SELECT first, last, opened_at, opened_taken, lost_at FROM gaps "
    "WHERE reader = ?1 AND journal = ?2 AND first <= ?3 ORDER BY first DESC LIMIT 1",
    "DELETE FROM gaps WHERE reader = ?1 AND journal = ?2 AND first = ?3",
    "SELECT g.reader, g.journal, g.first, g.last FROM gaps g JOIN streams s "
    "ON s.reader = g.reader AND s.journal = g.journal WHERE g.lost_at IS NULL "
    "AND (g.opened_at <= ?1 OR s.taken - g.opened_taken >= ?2) ORDER BY g.opened_at",
    "UPDATE gaps SET lost_at = ?4 WHERE reader = ?1 AND journal = ?2 AND first = ?3",
    "INSERT INTO events(at, kind, reader, journal, first, last, text) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
    "SELECT day_since, refused FROM readers WHERE reader = ?1",
    "INSERT INTO readers(reader, day_since, refused) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (reader) DO UPDATE SET day_since = ?2, refused = ?3",
    "DELETE FROM statuses",
    "INSERT INTO statuses(reader, line, taken_at) VALUES (?1, ?2, ?3)",
    "SELECT line, taken_at FROM statuses ORDER BY reader",
    // The oldest rows first (their rowids rise as they are taken), a
    // batch at a time: a look at the table's first rows, not a scan.
    "DELETE FROM cards WHERE rowid IN (SELECT rowid FROM cards ORDER BY rowid LIMIT ?2) "
    "AND taken_at < ?1",
    "DELETE FROM conflicts WHERE rowid IN (SELECT rowid FROM conflicts ORDER BY rowid LIMIT ?2) "
    "AND taken_at < ?1",
    "DELETE FROM events WHERE rowid IN (SELECT rowid FROM events ORDER BY rowid LIMIT ?2) "
    "AND at < ?1",
};

bool fail_errno(CardStore& store, const char* doing, int error) {
  format_text(store.error, sizeof store.error, "cannot %s %s: %s", doing, store.path,
              std::strerror(error));
  return false;
}

// The file made or opened as one that can be locked, refused when it is
// not a regular file (a link, a folder).
bool lock_file(CardStore& store) {
  store.lock_fd = open(store.path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (store.lock_fd < 0) {
    store.needs_person = errno != ENOSPC && errno != EIO && errno != EDQUOT;
    return fail_errno(store, "open", errno);
  }
  struct stat st = {};
  if (fstat(store.lock_fd, &st) != 0) {
    return fail_errno(store, "read", errno);
  }
  if (!S_ISREG(st.st_mode)) {
    store.needs_person = true;
    format_text(store.error, sizeof store.error, "%s is not a file", store.path);
    return false;
  }
  if (flock(store.lock_fd, LOCK_EX | LOCK_NB) != 0) {
    store.needs_person = true;
    if (errno == EWOULDBLOCK) {
      format_text(store.error, sizeof store.error,
                  "%s is held by another logbook: one logbook writes a store", store.path);
      return false;
    }
    return fail_errno(store, "lock", errno);
  }
  return true;
}

bool run(CardStore& store, const char* sql, const char* doing) {
  if (sqlite3_exec(store.db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return card_store_fail(store, doing);
  }
  return true;
}

// SQLite's own last word on a file it could not use (its log is the
// process's, set once before the library starts): the system's error and
// the path, which sqlite3_errmsg does not give.
char sqlite_said[512];

void note_sqlite(void*, int code, const char* message) {
  if ((code & 0xff) == SQLITE_CANTOPEN || (code & 0xff) == SQLITE_IOERR) {
    format_text(sqlite_said, sizeof sqlite_said, "%s", message);
  }
}

bool open_db(CardStore& store, int flags) {
  // (A flag, not a static initialized by a call: that would need the C++
  // runtime's guard.)
  static bool logging = false;
  if (!logging) {
    sqlite3_config(SQLITE_CONFIG_LOG, note_sqlite, nullptr);
    logging = true;
  }
  sqlite_said[0] = '\0';
  if (sqlite3_open_v2(store.path, &store.db, flags, nullptr) != SQLITE_OK) {
    if (store.db == nullptr) {
      format_text(store.error, sizeof store.error, "cannot open %s: no memory", store.path);
      return false;
    }
    return card_store_fail(store, "open");
  }
  sqlite3_extended_result_codes(store.db, 1);
  // A reader waits for a checkpoint or the logbook's lock of a moment.
  sqlite3_busy_timeout(store.db, 5000);
  return true;
}

}  // namespace

bool card_store_fail(CardStore& store, const char* doing) {
  const int code = store.db != nullptr ? sqlite3_extended_errcode(store.db) : SQLITE_ERROR;
  const char* message = store.db != nullptr ? sqlite3_errmsg(store.db) : sqlite3_errstr(code);
  // A full disk or a failing one may mend itself; anything else about the
  // file (not a database, no right to it, read only) is a person's.
  const int primary = code & 0xff;
  store.needs_person = primary != SQLITE_FULL && primary != SQLITE_IOERR &&
                       primary != SQLITE_NOMEM && primary != SQLITE_BUSY;
  // What the system said, where SQLite said it (a file it could not open).
  if (primary == SQLITE_CANTOPEN && sqlite_said[0] != '\0') {
    format_text(store.error, sizeof store.error, "cannot %s %s: %s (%s)", doing, store.path,
                message, sqlite_said);
    return false;
  }
  format_text(store.error, sizeof store.error, "cannot %s %s: %s", doing, store.path, message);
  return false;
}

bool card_store_open(CardStore& store, const char* path) {
  format_text(store.path, sizeof store.path, "%s", path);
  // (The file itself is no link: lock_file opened it so. A folder on the
  // way may be one: a unit's state folder is a link to its private one.)
  if (!lock_file(store) || !open_db(store, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) {
    return false;
  }
  // WAL: readers go on while the logbook writes; FULL: a commit is on the
  // disk (the WAL synced) before the broker hears a card was taken.
  if (!run(store, "PRAGMA journal_mode = WAL", "use WAL in") ||
      !run(store, "PRAGMA synchronous = FULL", "set up") ||
      // The WAL copied into the database every 40 MB, not every 4 MB: a
      // burst is not slowed by a checkpoint every few thousand cards.
      !run(store, "PRAGMA wal_autocheckpoint = 10000", "set up") ||
      !run(store, schema, "make the tables of")) {
    return false;
  }
  for (int i = 0; i < statement_count; ++i) {
    if (sqlite3_prepare_v3(store.db, statement_texts[i], -1, SQLITE_PREPARE_PERSISTENT,
                           &store.statements[i], nullptr) != SQLITE_OK) {
      return card_store_fail(store, "read the tables of");
    }
  }
  return true;
}

bool card_store_open_read(CardStore& store, const char* path) {
  format_text(store.path, sizeof store.path, "%s", path);
  struct stat st = {};
  if (stat(path, &st) != 0) {
    store.needs_person = true;
    return fail_errno(store, "open", errno);
  }
  if (!open_db(store, SQLITE_OPEN_READONLY)) {
    return false;
  }
  // A file that is no store says so here rather than at the first query.
  sqlite3_stmt* check = nullptr;
  const bool ok = sqlite3_prepare_v2(store.db, "SELECT count(*) FROM statuses", -1, &check,
                                     nullptr) == SQLITE_OK &&
                  sqlite3_step(check) == SQLITE_ROW;
  sqlite3_finalize(check);
  if (!ok) {
    card_store_fail(store, "read");
    store.needs_person = true;
    return false;
  }
  return true;
}

void card_store_close(CardStore& store) {
  for (sqlite3_stmt*& statement : store.statements) {
    sqlite3_finalize(statement);
    statement = nullptr;
  }
  if (store.db != nullptr) {
    sqlite3_close(store.db);
    store.db = nullptr;
  }
  if (store.lock_fd >= 0) {
    close(store.lock_fd);
    store.lock_fd = -1;
  }
}

bool card_store_begin(CardStore& store) {
  if (store.in_batch) {
    return true;
  }
  if (store.broken) {
    format_text(store.error, sizeof store.error,
                "%s is not written any more: a write failed and could not be undone", store.path);
    return false;
  }
  if (!run(store, "BEGIN IMMEDIATE", "write")) {
    return false;
  }
  store.in_batch = true;
  return true;
}

bool card_store_commit(CardStore& store) {
  if (!store.in_batch) {
    return true;
  }
  if (!card_store_write_streams(store)) {
    card_store_roll_back(store);
    return false;
  }
  store.in_batch = false;
  if (!run(store, "COMMIT", "write")) {
    // What the batch wrote is undone: its cards come again from the
    // broker. If not even that works, nothing more is written.
    if (sqlite3_get_autocommit(store.db) == 0 &&
        sqlite3_exec(store.db, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
      store.broken = true;
    }
    return false;
  }
  return true;
}

void card_store_roll_back(CardStore& store) {
  store.stream_count = 0;
  std::memset(store.stream_slots, 0, sizeof store.stream_slots);
  if (!store.in_batch) {
    return;
  }
  store.in_batch = false;
  if (sqlite3_exec(store.db, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
    store.broken = true;
  }
}

namespace {

std::size_t stream_slot(const char* reader, const char* journal) {
  std::uint64_t h = 14695981039346656037ULL;  // FNV-1a
  for (const char* part : {reader, "/", journal}) {
    for (const char* c = part; *c != '\0'; ++c) {
      h = (h ^ static_cast<unsigned char>(*c)) * 1099511628211ULL;
    }
  }
  return static_cast<std::size_t>(h ^ (h >> 29)) & (batch_slots - 1);
}

}  // namespace

BatchStream* card_store_stream(CardStore& store, const char* reader, const char* journal,
                               bool& found) {
  std::size_t slot = stream_slot(reader, journal);
  for (; store.stream_slots[slot] != 0; slot = (slot + 1) & (batch_slots - 1)) {
    BatchStream& s = store.streams[store.stream_slots[slot] - 1];
    if (std::strcmp(s.journal, journal) == 0 && std::strcmp(s.reader, reader) == 0) {
      found = true;
      return &s;
    }
  }
  if (store.stream_count == batch_streams_max) {
    if (!card_store_write_streams(store)) {
      return nullptr;
    }
    slot = stream_slot(reader, journal);
  }
  sqlite3_stmt* find = card_store_statement(store, stream_find);
  sqlite3_bind_text(find, 1, reader, -1, SQLITE_STATIC);
  sqlite3_bind_text(find, 2, journal, -1, SQLITE_STATIC);
  bool row = false;
  if (!card_store_step(store, find, row)) {
    return nullptr;
  }
  store.stream_slots[slot] = static_cast<short>(store.stream_count + 1);
  BatchStream& s = store.streams[store.stream_count++];
  format_text(s.reader, sizeof s.reader, "%s", reader);
  format_text(s.journal, sizeof s.journal, "%s", journal);
  found = row;
  s.top = row ? static_cast<std::uint64_t>(sqlite3_column_int64(find, 0)) : 0;
  s.taken = row ? sqlite3_column_int64(find, 1) : 0;
  sqlite3_reset(find);
  return &s;
}

void card_store_forget_stream(CardStore& store) {
  // The last one added: its slot emptied, and the run of slots after it
  // placed again (open addressing leaves no hole).
  const int last = store.stream_count;
  std::size_t slot = 0;
  while (store.stream_slots[slot] != last) {
    ++slot;
  }
  store.stream_slots[slot] = 0;
  --store.stream_count;
  for (std::size_t next = (slot + 1) & (batch_slots - 1); store.stream_slots[next] != 0;
       next = (next + 1) & (batch_slots - 1)) {
    const short moved = store.stream_slots[next];
    store.stream_slots[next] = 0;
    const BatchStream& s = store.streams[moved - 1];
    std::size_t to = stream_slot(s.reader, s.journal);
    while (store.stream_slots[to] != 0) {
      to = (to + 1) & (batch_slots - 1);
    }
    store.stream_slots[to] = moved;
  }
}

bool card_store_write_streams(CardStore& store) {
  for (int i = 0; i < store.stream_count; ++i) {
    const BatchStream& b = store.streams[i];
    sqlite3_stmt* s = card_store_statement(store, stream_move);
    sqlite3_bind_text(s, 1, b.reader, -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 2, b.journal, -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 3, static_cast<std::int64_t>(b.top));
    sqlite3_bind_int64(s, 4, b.taken);
    bool row = false;
    if (!card_store_step(store, s, row)) {
      return false;
    }
  }
  store.stream_count = 0;
  std::memset(store.stream_slots, 0, sizeof store.stream_slots);
  return true;
}

sqlite3_stmt* card_store_statement(CardStore& store, StoreStatement which) {
  sqlite3_stmt* statement = store.statements[which];
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return statement;
}

bool card_store_step(CardStore& store, sqlite3_stmt* statement, bool& row) {
  const int code = sqlite3_step(statement);
  row = code == SQLITE_ROW;
  if (code == SQLITE_ROW || code == SQLITE_DONE) {
    return true;
  }
  return card_store_fail(store, sqlite3_stmt_readonly(statement) != 0 ? "read" : "write");
}

const char* card_store_text(sqlite3_stmt* statement, int i, std::size_t& length) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
  length = static_cast<std::size_t>(sqlite3_column_bytes(statement, i));
  return text != nullptr ? text : "";
}

int card_store_changes(const CardStore& store) { return sqlite3_changes(store.db); }
