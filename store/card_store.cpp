#include "store/card_store.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "daemon/format_text.h"

namespace {

// Times are milliseconds since 1970, UTC: read_at the board's clock when
// the card was read, taken_at the logbook's when it took it. A gap is open
// (lost_at NULL) until it is said lost; either way it is a row until each
// of its seqs has come (a late card splits it). In SQLite's words;
// said_in_postgresql gives PostgreSQL's, where the rowid that orders cards,
// conflicts and events as they were taken is a column of their own.
constexpr char schema[] = R"sql(
CREATE TABLE IF NOT EXISTS cards(
  /*rowid*/ reader TEXT NOT NULL, journal TEXT NOT NULL, seq INTEGER NOT NULL,
  read_at INTEGER NOT NULL, synced INTEGER NOT NULL,
  facility INTEGER NOT NULL, card INTEGER NOT NULL,
  taken_at INTEGER NOT NULL, line TEXT NOT NULL,
  PRIMARY KEY (reader, journal, seq));
CREATE INDEX IF NOT EXISTS cards_by_reader ON cards(reader, read_at);
CREATE INDEX IF NOT EXISTS cards_by_number ON cards(facility, card, read_at);
CREATE INDEX IF NOT EXISTS cards_by_time ON cards(read_at);
CREATE TABLE IF NOT EXISTS conflicts(
  /*rowid*/ reader TEXT NOT NULL, journal TEXT NOT NULL, seq INTEGER NOT NULL,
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
  /*rowid*/ at INTEGER NOT NULL, kind TEXT NOT NULL, reader TEXT NOT NULL, journal TEXT,
  first INTEGER, last INTEGER, text TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS events_by_time ON events(at);
CREATE TABLE IF NOT EXISTS readers(
  reader TEXT NOT NULL PRIMARY KEY, day_since INTEGER NOT NULL, refused INTEGER NOT NULL)
  WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS statuses(
  reader TEXT NOT NULL PRIMARY KEY, line TEXT NOT NULL, taken_at INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS logbooks(
  name TEXT NOT NULL PRIMARY KEY, connected INTEGER NOT NULL, since INTEGER NOT NULL,
  beat INTEGER NOT NULL) WITHOUT ROWID;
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
    "INSERT INTO logbooks(name, connected, since, beat) VALUES (?1, ?2, ?3, ?3) "
    "ON CONFLICT (name) DO UPDATE SET connected = ?2, beat = ?3, "
    "since = CASE WHEN logbooks.connected = ?2 THEN logbooks.since ELSE ?3 END",
};

// The batch's lock in PostgreSQL: one logbook's batch at a time, so that
// each reads the streams and gaps the others committed (the key alone
// keeps each card once; the rule's state needs the turn).
constexpr char batch_lock_sql[] = "SELECT pg_advisory_xact_lock(7233394313430459763)";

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

// SQL in PostgreSQL's words: ?N parameters as $N, SQLite's integers (64
// bits) as BIGINT, no WITHOUT ROWID, a rowid column where the schema marks
// one. COUNT gets the statement's parameters.
bool said_in_postgresql(const char* sql, char* out, std::size_t size, int& count) {
  struct Word {
    const char* sqlite;
    const char* postgresql;
  };
  static constexpr Word words[] = {
      {"INTEGER", "BIGINT"},
      {" WITHOUT ROWID", ""},
      {"/*rowid*/", "rowid BIGINT GENERATED ALWAYS AS IDENTITY UNIQUE,"},
  };
  std::size_t used = 0;
  count = 0;
  const auto put = [&](const char* text, std::size_t length) {
    if (used + length >= size) {
      return false;
    }
    std::memcpy(out + used, text, length);
    used += length;
    return true;
  };
  for (const char* at = sql; *at != '\0';) {
    bool said = false;
    for (const Word& w : words) {
      const std::size_t n = std::strlen(w.sqlite);
      if (std::strncmp(at, w.sqlite, n) == 0) {
        if (!put(w.postgresql, std::strlen(w.postgresql))) {
          return false;
        }
        at += n;
        said = true;
        break;
      }
    }
    if (said) {
      continue;
    }
    if (*at == '?') {
      const int n = static_cast<int>(std::strtol(at + 1, nullptr, 10));
      count = n > count ? n : count;
      if (!put("$", 1)) {
        return false;
      }
      ++at;
      continue;
    }
    if (!put(at, 1)) {
      return false;
    }
    ++at;
  }
  out[used] = '\0';
  return count <= query_parameters_max;
}

// PostgreSQL's word on RESULT (nullptr: the connection's), DOING what.
bool fail_pg(CardStore& store, const char* doing, const PGresult* result) {
  const char* message = result != nullptr ? PQresultErrorMessage(result) : "";
  if (message[0] == '\0') {
    message = PQerrorMessage(store.pg);
  }
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  // A connection lost, a server short of room or a turn lost may mend
  // themselves (the logbook is started again); a right or a name missing,
  // a table that is not the store's, is a person's.
  const bool passing = PQstatus(store.pg) != CONNECTION_OK ||
                       (state != nullptr &&
                        (std::strncmp(state, "08", 2) == 0 || std::strncmp(state, "53", 2) == 0 ||
                         std::strncmp(state, "40", 2) == 0 || std::strncmp(state, "57", 2) == 0));
  store.needs_person = !passing;
  // libpq's words in one line: a message of several (each address tried,
  // a hint on a line of its own, indented) joined by "; ".
  char said[2048];
  std::size_t n = 0;
  for (const char* c = message; *c != '\0' && n + 3 < sizeof said; ++c) {
    if (*c == '\n' || *c == '\t') {
      while (c[1] == '\n' || c[1] == '\t') {
        ++c;
      }
      if (c[1] != '\0' && n > 0) {
        said[n++] = ';';
        said[n++] = ' ';
      }
      continue;
    }
    said[n++] = *c;
  }
  while (n > 0 && said[n - 1] == ' ') {
    --n;
  }
  said[n] = '\0';
  format_text(store.error, sizeof store.error, "cannot %s %s: %s", doing, store.path, said);
  return false;
}

bool run_pg(CardStore& store, const char* sql, const char* doing) {
  PGresult* result = PQexec(store.pg, sql);
  const ExecStatusType status = PQresultStatus(result);
  const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  if (!ok) {
    fail_pg(store, doing, result);
  }
  PQclear(result);
  return ok;
}

bool run(CardStore& store, const char* sql, const char* doing) {
  if (store.pg != nullptr) {
    return run_pg(store, sql, doing);
  }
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

void quiet(void*, const char*) {}  // PostgreSQL's notices ("already exists, skipping")

// The PostgreSQL database at store.path, its password given apart: an
// address that carries one is refused, as a board's password on a
// command line is.
bool connect_pg(CardStore& store, const char* password, const char* program) {
  char* why = nullptr;
  PQconninfoOption* options = PQconninfoParse(store.path, &why);
  if (options == nullptr) {
    store.needs_person = true;
    format_text(store.error, sizeof store.error, "%s is not a PostgreSQL address: %s", store.path,
                why != nullptr ? why : "no memory");
    PQfreemem(why);
    return false;
  }
  bool carries = false;
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    carries = carries ||
              (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr && o->val[0] != '\0');
  }
  PQconninfoFree(options);
  if (carries) {
    store.needs_person = true;
    format_text(store.error, sizeof store.error,
                "the store's address carries a password (every user of the machine sees it): "
                "--store-password-file FILE, the unit's credential \"store-password\", or "
                "PostgreSQL's password file");
    return false;
  }
  const char* keys[] = {"dbname", "application_name", "connect_timeout", "password", nullptr};
  const char* values[] = {store.path, program, "10", password, nullptr};
  store.pg = PQconnectdbParams(keys, values, 1);
  if (store.pg == nullptr) {
    format_text(store.error, sizeof store.error, "cannot open %s: no memory", store.path);
    return false;
  }
  PQsetNoticeProcessor(store.pg, quiet, nullptr);
  if (PQstatus(store.pg) != CONNECTION_OK) {
    // A server not up yet mends itself; a name, a password or a right
    // does not.
    const char* message = PQerrorMessage(store.pg);
    const bool persons = PQconnectionNeedsPassword(store.pg) != 0 ||
                         std::strstr(message, "authentication") != nullptr ||
                         std::strstr(message, "does not exist") != nullptr ||
                         std::strstr(message, "permission") != nullptr;
    fail_pg(store, "open", nullptr);
    store.needs_person = persons;
    return false;
  }
  // A commit is on the server's disk before the broker hears a card was
  // taken, whatever the server's own default.
  return run_pg(store, "SET synchronous_commit = on", "set up");
}

bool prepare(CardStore& store, const char* sql, StoreQuery& query) {
  if (store.pg == nullptr) {
    if (sqlite3_prepare_v3(store.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &query.lite, nullptr) !=
        SQLITE_OK) {
      return card_store_fail(store, "read the tables of");
    }
    query.writes = sqlite3_stmt_readonly(query.lite) == 0;
    return true;
  }
  char said[2048];
  if (!said_in_postgresql(sql, said, sizeof said, query.parameter_count)) {
    format_text(store.error, sizeof store.error, "a statement too long for %s", store.path);
    return false;
  }
  format_text(query.name, sizeof query.name, "s%d", store.prepared++);
  query.copies = static_cast<char*>(std::malloc(query_copies_size));
  if (query.copies == nullptr) {
    format_text(store.error, sizeof store.error, "cannot read %s: no memory", store.path);
    return false;
  }
  query.writes = std::strncmp(sql, "SELECT", 6) != 0;
  PGresult* result = PQprepare(store.pg, query.name, said, 0, nullptr);
  const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
  if (!ok) {
    fail_pg(store, "read the tables of", result);
  }
  PQclear(result);
  return ok;
}

bool prepare_all(CardStore& store) {
  for (int i = 0; i < statement_count; ++i) {
    if (!prepare(store, statement_texts[i], store.statements[i])) {
      return false;
    }
  }
  return true;
}

bool open_pg(CardStore& store, const char* password) {
  if (!connect_pg(store, password, "cardmon-cards")) {
    return false;
  }
  // Made in a turn of their own: two logbooks started together do not
  // both make a table.
  char said[sizeof schema + 512];
  int count = 0;
  if (!said_in_postgresql(schema, said, sizeof said, count)) {
    format_text(store.error, sizeof store.error, "the tables are too long for %s", store.path);
    return false;
  }
  if (!run_pg(store, "BEGIN", "write") || !run_pg(store, batch_lock_sql, "lock") ||
      !run_pg(store, said, "make the tables of") || !run_pg(store, "COMMIT", "write")) {
    return false;
  }
  return prepare_all(store);
}

}  // namespace

bool card_store_is_postgresql(const char* address) {
  return std::strncmp(address, "postgresql://", 13) == 0 ||
         std::strncmp(address, "postgres://", 11) == 0;
}

bool card_store_fail(CardStore& store, const char* doing) {
  if (store.pg != nullptr) {
    return fail_pg(store, doing, nullptr);
  }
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

bool card_store_open(CardStore& store, const char* address, const char* password) {
  format_text(store.path, sizeof store.path, "%s", address);
  if (card_store_is_postgresql(address)) {
    return open_pg(store, password);
  }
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
      !run(store, schema, "make the tables of") ||
      !run(store, "PRAGMA user_version = 1", "make the tables of")) {
    return false;
  }
  return prepare_all(store);
}

bool card_store_open_read(CardStore& store, const char* address, const char* password) {
  format_text(store.path, sizeof store.path, "%s", address);
  if (card_store_is_postgresql(address)) {
    if (!connect_pg(store, password, "cardmon-query") ||
        !run_pg(store, "SET default_transaction_read_only = on", "set up")) {
      return false;
    }
  } else {
    struct stat st = {};
    if (stat(address, &st) != 0) {
      store.needs_person = true;
      return fail_errno(store, "open", errno);
    }
    if (!open_db(store, SQLITE_OPEN_READONLY)) {
      return false;
    }
  }
  // A database that is no store says so here rather than at the first
  // query.
  StoreQuery check;
  bool row = false;
  const bool ok = card_store_prepare(store, "SELECT count(*) FROM statuses", check) &&
                  card_store_step(store, &check, row) && row;
  card_store_finish(check);
  if (!ok) {
    if (store.pg == nullptr) {
      card_store_fail(store, "read");
    }
    store.needs_person = true;
    return false;
  }
  return true;
}

void card_store_finish(StoreQuery& query) {
  sqlite3_finalize(query.lite);
  query.lite = nullptr;
  PQclear(query.result);
  query.result = nullptr;
  std::free(query.copies);
  query.copies = nullptr;
}

void card_store_close(CardStore& store) {
  for (StoreQuery& statement : store.statements) {
    card_store_finish(statement);
  }
  if (store.db != nullptr) {
    sqlite3_close(store.db);
    store.db = nullptr;
  }
  if (store.pg != nullptr) {
    PQfinish(store.pg);
    store.pg = nullptr;
  }
  if (store.lock_fd >= 0) {
    close(store.lock_fd);
    store.lock_fd = -1;
  }
}

bool card_store_prepare(CardStore& store, const char* sql, StoreQuery& query) {
  if (!prepare(store, sql, query)) {
    return false;
  }
  store_query_reset(&query);
  return true;
}

bool card_store_read_begin(CardStore& store) {
  // One snapshot for every statement of a question.
  return run(store,
             store.pg != nullptr ? "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY" : "BEGIN",
             "read");
}

void card_store_read_end(CardStore& store) {
  if (store.pg != nullptr) {
    PQclear(PQexec(store.pg, "COMMIT"));
    return;
  }
  sqlite3_exec(store.db, "COMMIT", nullptr, nullptr, nullptr);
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
  if (store.pg != nullptr) {
    if (!run_pg(store, "BEGIN", "write") || !run_pg(store, batch_lock_sql, "lock")) {
      PQclear(PQexec(store.pg, "ROLLBACK"));
      return false;
    }
  } else if (!run(store, "BEGIN IMMEDIATE", "write")) {
    return false;
  }
  store.in_batch = true;
  return true;
}

namespace {

// Whether a transaction is still open after a failed COMMIT.
bool still_open(const CardStore& store) {
  if (store.pg != nullptr) {
    return PQtransactionStatus(store.pg) != PQTRANS_IDLE;
  }
  return sqlite3_get_autocommit(store.db) == 0;
}

bool committed(CardStore& store) {
  if (store.pg == nullptr) {
    return run(store, "COMMIT", "write");
  }
  // A transaction that failed ends with ROLLBACK for COMMIT's answer.
  PGresult* result = PQexec(store.pg, "COMMIT");
  const bool ok =
      PQresultStatus(result) == PGRES_COMMAND_OK && std::strcmp(PQcmdStatus(result), "COMMIT") == 0;
  if (!ok) {
    fail_pg(store, "write", result);
  }
  PQclear(result);
  return ok;
}

}  // namespace

bool card_store_commit(CardStore& store) {
  if (!store.in_batch) {
    return true;
  }
  if (!card_store_write_streams(store)) {
    card_store_roll_back(store);
    return false;
  }
  store.in_batch = false;
  if (!committed(store)) {
    // What the batch wrote is undone: its cards come again from the
    // broker. If not even that works, nothing more is written.
    if (still_open(store) && !run(store, "ROLLBACK", "write")) {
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
  if (store.pg != nullptr) {
    // A connection gone has rolled back by itself.
    PQclear(PQexec(store.pg, "ROLLBACK"));
    return;
  }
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
  StoreQuery* find = card_store_statement(store, stream_find);
  store_text(find, 1, reader);
  store_text(find, 2, journal);
  bool row = false;
  if (!card_store_step(store, find, row)) {
    return nullptr;
  }
  store.stream_slots[slot] = static_cast<short>(store.stream_count + 1);
  BatchStream& s = store.streams[store.stream_count++];
  format_text(s.reader, sizeof s.reader, "%s", reader);
  format_text(s.journal, sizeof s.journal, "%s", journal);
  found = row;
  s.top = row ? static_cast<std::uint64_t>(store_column_number(find, 0)) : 0;
  s.taken = row ? store_column_number(find, 1) : 0;
  store_query_reset(find);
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
    StoreQuery* s = card_store_statement(store, stream_move);
    store_text(s, 1, b.reader);
    store_text(s, 2, b.journal);
    store_number(s, 3, static_cast<std::int64_t>(b.top));
    store_number(s, 4, b.taken);
    bool row = false;
    if (!card_store_step(store, s, row)) {
      return false;
    }
  }
  store.stream_count = 0;
  std::memset(store.stream_slots, 0, sizeof store.stream_slots);
  return true;
}

StoreQuery* card_store_statement(CardStore& store, StoreStatement which) {
  StoreQuery* statement = &store.statements[which];
  store_query_reset(statement);
  return statement;
}

namespace {

bool step_pg(CardStore& store, StoreQuery* query, bool& row) {
  if (query->row < 0) {
    query->result = PQexecPrepared(store.pg, query->name, query->parameter_count, query->values,
                                   nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(query->result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      fail_pg(store, query->writes ? "write" : "read", query->result);
      PQclear(query->result);
      query->result = nullptr;
      return false;
    }
    query->rows = PQntuples(query->result);
    store.changes = status == PGRES_COMMAND_OK
                        ? static_cast<int>(std::strtol(PQcmdTuples(query->result), nullptr, 10))
                        : 0;
  }
  ++query->row;
  row = query->row < query->rows;
  return true;
}

}  // namespace

bool card_store_step(CardStore& store, StoreQuery* query, bool& row) {
  if (store.pg != nullptr) {
    return step_pg(store, query, row);
  }
  const int code = sqlite3_step(query->lite);
  row = code == SQLITE_ROW;
  if (code == SQLITE_ROW || code == SQLITE_DONE) {
    return true;
  }
  return card_store_fail(store, query->writes ? "write" : "read");
}

int card_store_changes(const CardStore& store) {
  return store.pg != nullptr ? store.changes : sqlite3_changes(store.db);
}
