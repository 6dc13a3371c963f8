// The logbook's parts that decide what goes in the site's store: which
// payloads are cards, the rule for repeats, conflicts and gaps without
// assuming order, over a real SQLite store (and, run by the
// site_cards_postgresql test with CARDMON_TEST_POSTGRESQL set, over a real
// PostgreSQL one, where several logbooks may write), the statuses, a log of
// before the store carried over, and the link's state.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "daemon/exit_status.h"
#include "site/broker_link.h"
#include "site/card_rule.h"
#include "site/log_import.h"
#include "site/logbook.h"
#include "site/status_book.h"
#include "store/card_store.h"
#include "tests/board_payloads.h"
#include "wire/card_event.h"
#include "wire/card_message.h"
#include "wire/payload.h"
#include "wire/status_message.h"

namespace {

// A writable array and not a pointer to a literal, because mkdtemp puts the real name over the X's
// in place.
char folder_path[] = "/tmp/site-cards-test.XXXXXX";

// Runs at exit, where an exception would end the program, so it uses the form of remove_all that
// reports errors through a code.
void remove_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_path, ignored);
}

// Makes the folder at the first call and returns the same one after that. The tests of a run share
// it, so each has to use file names of its own.
std::string folder() {
  static bool made = false;
  if (!made) {
    made = mkdtemp(folder_path) != nullptr;
    if (made) {
      std::atexit(remove_folder);  // a run leaves nothing in /tmp
    }
  }
  return folder_path;
}

// The PostgreSQL database the tests run over (the superuser's address),
// or nullptr: SQLite files in the test's folder.
const char* postgresql() {
  const char* base = std::getenv("CARDMON_TEST_POSTGRESQL");
  return base != nullptr && base[0] != '\0' ? base : nullptr;
}

// SQL run as the superuser; false, said, when it fails.
bool as_superuser(const std::string& sql) {
  PGconn* c = PQconnectdb(postgresql());
  PGresult* r = PQexec(c, ("SET client_min_messages = warning; " + sql).c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  EXPECT_TRUE(ok) << PQerrorMessage(c);
  PQclear(r);
  PQfinish(c);
  return ok;
}

// A store of its own called NAME: a file in the test's folder, or a
// schema of its own in the PostgreSQL database, made afresh (AGAIN: the
// one made before, as it is).
std::string store_address(const std::string& name, bool again = false) {
  if (postgresql() == nullptr) {
    return folder() + "/" + name;
  }
  std::string schema = "t_";
  for (const char c : name) {
    schema += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '_';
  }
  if (!again) {
    as_superuser("DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema);
  }
  return std::string(postgresql()) + "&options=-c%20search_path%3D" + schema;
}

// The rows SQL gives, a line each, columns joined by '|'.
std::string rows(CardStore& store, const char* sql) {
  StoreQuery q;
  if (!card_store_prepare(store, sql, q)) {
    return std::string("no such query: ") + store.error;
  }
  std::string out;
  bool row = false;
  while (card_store_step(store, &q, row) && row) {
    std::string line;
    const int columns = q.lite != nullptr ? sqlite3_column_count(q.lite) : PQnfields(q.result);
    for (int i = 0; i < columns; ++i) {
      std::size_t n = 0;
      const char* text = store_column_text(&q, i, n);
      line += (i > 0 ? "|" : "") + (store_column_null(&q, i) ? "NULL" : std::string(text, n));
    }
    out += line + "\n";
  }
  card_store_finish(q);
  return out;
}

// A store of its own, as store_address makes it.
struct StoreFixture {
  CardStore store;
  explicit StoreFixture(const std::string& name, bool again = false) {
    EXPECT_TRUE(card_store_open(store, store_address(name, again).c_str())) << store.error;
  }
  ~StoreFixture() {
    card_store_commit(store);
    card_store_close(store);
  }
  StoreFixture(const StoreFixture&) = delete;
  StoreFixture& operator=(const StoreFixture&) = delete;
  std::string rows(const char* sql) {
    card_store_commit(store);
    return ::rows(store, sql);
  }
};

// A card of READER's JOURNAL, its card number NUMBER.
std::string card_of(const char* reader, const char* journal, std::uint64_t seq,
                    unsigned number = 345) {
  char payload[card_payload_size];
  const CardEvent event = {seq, 1798065601123, 12, number, true};
  return {payload, card_payload(reader, journal, event, payload)};
}

CardTake take(CardStore& store, const std::string& line, std::int64_t now_ms = 1000) {
  CardMessage message = {};
  EXPECT_EQ(read_card_message(line.data(), line.size(), message), nullptr) << line;
  return card_rule_take(store, message, line.data(), line.size(), now_ms, true);
}

// A letter a verdict: t taken, r repeat, L late, C a new conflict, c one
// kept before, J a journal past the bound, ! the store failed.
char letter(const CardTake& t) {
  switch (t.verdict) {
    case Verdict::taken:
      return 't';
    case Verdict::repeat:
      return 'r';
    case Verdict::late:
      return 'L';
    case Verdict::conflict:
      return t.new_conflict ? 'C' : 'c';
    case Verdict::journal_over:
      return 'J';
    case Verdict::failed:
      break;
  }
  return '!';
}

std::string verdicts(CardStore& store, const char* reader, const char* journal,
                     const std::vector<std::uint64_t>& seqs, std::int64_t now_ms = 1000) {
  std::string out;
  for (const std::uint64_t seq : seqs) {
    out += letter(take(store, card_of(reader, journal, seq), now_ms));
  }
  return out;
}

// Gathers what card_rule_close_gaps reports. It is not cleared between calls, so a gap said twice
// would show up as a second entry.
struct Said {
  std::vector<std::string> lost;
};

void note_lost(const char* reader, const char*, SeqRange gap, void* data) {
  static_cast<Said*>(data)->lost.push_back(std::string(reader) + " " + std::to_string(gap.first) +
                                           "-" + std::to_string(gap.last));
}

// The gaps of the store, said lost or not: "2-3 open", "5-5 lost".
std::string gaps(StoreFixture& f) {
  return f.rows(
      "SELECT first || '-' || last || (CASE WHEN lost_at IS NULL THEN ' open' ELSE ' lost' END) "
      "FROM gaps ORDER BY reader, journal, first");
}

}  // namespace

TEST(CardRule, TakesEachCardOnceInAnyOrder) {
  struct Case {
    std::vector<std::uint64_t> seqs;
    const char* verdicts;
    const char* gaps;
  };
  const Case cases[] = {
      {{1, 2, 3}, "ttt", ""},
      {{1, 2, 2, 1}, "ttrr", ""},
      {{1, 2, 5, 3, 4, 4, 2}, "tttttrr", ""},  // a broker's redelivery after newer cards
      {{3, 1, 2}, "ttt", ""},                  // a new stream's first cards out of order
      {{1, 4, 6, 4}, "tttr", "2-3 open\n5-5 open\n"},
      {{10, 10}, "tr", "1-9 open\n"},  // seqs 1-9 not seen (yet)
      {{seq_max, seq_max, 1}, "trt", "2-9007199254740990 open\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    StoreFixture f("once" + std::to_string(n++) + ".db");
    EXPECT_EQ(verdicts(f.store, "door1", j1, c.seqs), c.verdicts);
    EXPECT_EQ(gaps(f), c.gaps);
  }
}

TEST(CardRule, StreamsAreReaderAndJournal) {
  StoreFixture f("streams.db");
  EXPECT_EQ(verdicts(f.store, "door1", j1, {1, 2}), "tt");
  // A new journal (a board's state wiped) and another reader: new streams.
  EXPECT_EQ(verdicts(f.store, "door1", j2, {1, 2}), "tt");
  EXPECT_EQ(verdicts(f.store, "door2", j1, {1}), "t");
  EXPECT_EQ(verdicts(f.store, "door1", j1, {2, 3}), "rt");
  EXPECT_EQ(f.rows("SELECT count(*) FROM streams"), "3\n");
}

// More streams in one batch than the batch keeps at hand: each written
// back, none lost, their tops and counts right.
TEST(CardRule, ABatchOfManyStreamsKeepsEach) {
  StoreFixture f("many.db");
  const std::size_t streams = std::size_t{3} * batch_streams_max;
  std::string first;
  std::string second;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t n = 0; n < streams; ++n) {
      const std::string reader = "door" + std::to_string(n);
      (round == 0 ? first : second) += verdicts(f.store, reader.c_str(), j1, {1, 2});
    }
  }
  EXPECT_EQ(first, std::string(2 * streams, 't'));
  EXPECT_EQ(second, std::string(2 * streams, 'r'));
  EXPECT_EQ(f.rows("SELECT count(*), min(top), max(top), sum(taken) FROM streams"),
            std::to_string(streams) + "|2|2|" + std::to_string(2 * streams) + "\n");
}

// The same key with other fields: a journal restored from a backup, a board
// cloned. Both cards kept, the second a conflict naming the first; the
// same conflict again is a repeat of it.
TEST(CardRule, KeepsARepeatWithOtherFieldsAsAConflict) {
  StoreFixture f("conflict.db");
  EXPECT_EQ(letter(take(f.store, card_of("door1", j1, 1, 100))), 't');
  const CardTake conflict = take(f.store, card_of("door1", j1, 1, 999));
  EXPECT_EQ(letter(conflict), 'C');
  EXPECT_EQ(std::string(conflict.met, conflict.met_length), card_of("door1", j1, 1, 100));
  EXPECT_EQ(letter(take(f.store, card_of("door1", j1, 1, 999))), 'c');
  EXPECT_EQ(letter(take(f.store, card_of("door1", j1, 1, 100))), 'r');
  EXPECT_EQ(letter(take(f.store, card_of("door1", j1, 1, 7))), 'C');
  EXPECT_EQ(f.rows("SELECT card FROM cards"), "100\n");
  EXPECT_EQ(f.rows("SELECT seq, line, met FROM conflicts ORDER BY rowid"),
            "1|" + card_of("door1", j1, 1, 999) + "|" + card_of("door1", j1, 1, 100) + "\n1|" +
                card_of("door1", j1, 1, 7) + "|" + card_of("door1", j1, 1, 100) + "\n");
}

namespace {

// A journal id for the tests that need many: N as 32 hex digits.
std::string journal_number(std::size_t n) {
  char id[journal_id_size];
  std::snprintf(id, sizeof id, "%032zx", n);
  return id;
}

// A card of door1's journal number N.
std::string journal_card(std::size_t n) { return card_of("door1", journal_number(n).c_str(), 1); }

}  // namespace

TEST(CardRule, AReaderBeginsSoManyJournalsADayAndHarmsNoOtherReader) {
  StoreFixture f("journals.db");
  for (std::int64_t n = 0; n < journals_per_day; ++n) {
    ASSERT_EQ(verdicts(f.store, "door1", journal_number(n).c_str(), {1}, 1000), "t") << n;
  }
  const std::string over = journal_number(journals_per_day);
  EXPECT_EQ(take(f.store, card_of("door1", over.c_str(), 1), 2000).refused, 1);
  const CardTake second = take(f.store, card_of("door1", over.c_str(), 2), 2000);
  EXPECT_EQ(letter(second), 'J');
  EXPECT_EQ(second.refused, 2);
  // Its journals begun are still taken; another reader begins its own.
  EXPECT_EQ(verdicts(f.store, "door1", journal_number(0).c_str(), {2}, 2000), "t");
  EXPECT_EQ(verdicts(f.store, "door2", over.c_str(), {1}, 2000), "t");
  // A day after its first journals: a new day's.
  EXPECT_EQ(verdicts(f.store, "door1", over.c_str(), {1}, 1000 + day_ms - 1), "J");
  EXPECT_EQ(verdicts(f.store, "door1", over.c_str(), {1}, 1000 + day_ms), "t");
}

TEST(CardRule, EachGapIsSaidOnceOnItsOwnClockAndALateCardIsStillTaken) {
  StoreFixture f("clocks.db");
  Said said;
  EXPECT_EQ(verdicts(f.store, "door1", j1, {1, 2, 5}, 1000), "ttt");  // 3-4 opens at 1 s
  EXPECT_EQ(verdicts(f.store, "door1", j1, {6, 9}, 5000), "tt");      // 7-8 at 5 s
  EXPECT_EQ(verdicts(f.store, "door1", j1, {3}, 7000), "t");          // 4 keeps 3-4's age
  EXPECT_EQ(verdicts(f.store, "door1", j1, {12}, 20000), "t");        // 10-11 at 20 s
  const struct {
    std::int64_t at;
    std::vector<std::string> lost;
  } ticks[] = {
      {1000 + gap_open_ms - 1, {}},
      {1000 + gap_open_ms, {"door1 4-4"}},
      {5000 + gap_open_ms - 1, {"door1 4-4"}},
      {5000 + gap_open_ms, {"door1 4-4", "door1 7-8"}},
      {20000 + gap_open_ms, {"door1 4-4", "door1 7-8", "door1 10-11"}},
      {20000 + 9 * gap_open_ms, {"door1 4-4", "door1 7-8", "door1 10-11"}},
  };
  for (const auto& tick : ticks) {
    EXPECT_TRUE(card_rule_close_gaps(f.store, tick.at, note_lost, &said));
    EXPECT_EQ(said.lost, tick.lost) << "at " << tick.at;
  }
  // A card of a gap said lost, coming late: taken, once.
  EXPECT_EQ(verdicts(f.store, "door1", j1, {4, 4, 7, 8, 8, 10, 11, 13}), "LrLLrLLt");
  EXPECT_EQ(gaps(f), "");
}

TEST(CardRule, GapsOpenedTogetherAreSaidTogether) {
  StoreFixture f("together.db");
  Said said;
  EXPECT_EQ(verdicts(f.store, "door1", j1, {1, 3, 5, 7, 9}, 0), "ttttt");
  card_rule_close_gaps(f.store, gap_open_ms, note_lost, &said);
  EXPECT_EQ(said.lost,
            (std::vector<std::string>{"door1 2-2", "door1 4-4", "door1 6-6", "door1 8-8"}));
}

TEST(CardRule, AGapIsSaidAfterSoManyNewerCards) {
  StoreFixture f("newer.db");
  Said said;
  ASSERT_EQ(verdicts(f.store, "door1", j1, {1}, 0), "t");
  for (std::uint64_t seq = 3; seq < 3 + gap_open_cards - 1; ++seq) {
    ASSERT_EQ(letter(take(f.store, card_of("door1", j1, seq), 0)), 't');
  }
  card_rule_close_gaps(f.store, 1, note_lost, &said);
  EXPECT_TRUE(said.lost.empty());
  ASSERT_EQ(verdicts(f.store, "door1", j1, {2 + gap_open_cards}, 0), "t");
  card_rule_close_gaps(f.store, 1, note_lost, &said);
  EXPECT_EQ(said.lost, (std::vector<std::string>{"door1 2-2"}));
}

// A forger with door1's credentials and its journal's id skips far ahead,
// leaving gap after gap: every genuine card that comes after is still
// taken (late, its gap said lost), never dropped as a repeat.
TEST(CardRule, NoSeqsAForgerSendsMakeAGenuineCardARepeat) {
  StoreFixture f("forger.db");
  Said said;
  EXPECT_EQ(verdicts(f.store, "door1", j1, {1, 2, 3, 4, 5}, 0), "ttttt");
  std::string forged;
  for (std::uint64_t seq = 1000000000; seq < 1000000000 + 2 * 200; seq += 2) {
    forged += letter(take(f.store, card_of("door1", j1, seq), 0));
  }
  EXPECT_EQ(forged, std::string(200, 't'));
  card_rule_close_gaps(f.store, gap_open_ms, note_lost, &said);
  EXPECT_EQ(said.lost.size(), 200U);
  EXPECT_EQ(said.lost[0], "door1 6-999999999");
  EXPECT_EQ(verdicts(f.store, "door1", j1, {6, 7, 8, 9, 10, 10}), "LLLLLr");
  EXPECT_EQ(f.rows("SELECT count(*) FROM cards WHERE seq <= 10"), "10\n");
}

// Old cards removed from the store: no gap opens for them, and a card
// removed that comes again is a repeat, not a card taken twice.
TEST(CardRule, CardsRemovedAsOldOpenNoGapAndAreNotTakenAgain) {
  StoreFixture f("removed.db");
  Said said;
  EXPECT_EQ(verdicts(f.store, "door1", j1, {1, 2, 3, 4}, 0), "tttt");
  std::int64_t removed = 0;
  ASSERT_TRUE(card_rule_forget(f.store, 1, 3, removed));
  EXPECT_EQ(removed, 3);
  EXPECT_EQ(verdicts(f.store, "door1", j1, {2, 5, 4}, 0), "rtr");
  card_rule_close_gaps(f.store, 10 * gap_open_ms, note_lost, &said);
  EXPECT_TRUE(said.lost.empty());
  EXPECT_EQ(f.rows("SELECT seq FROM cards ORDER BY seq"), "4\n5\n");
}

TEST(CardStore, WhatIsNotAStoreIsRefusedWithWhy) {
  const std::string base = folder() + "/kinds";
  ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
  std::ofstream(base + "/text") << "hello, this is no database at all, but a file of text\n";
  ASSERT_EQ(mkdir((base + "/folder").c_str(), 0700), 0);
  ASSERT_EQ(symlink((base + "/text").c_str(), (base + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((base + "/fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* error;  // "" for a store
  };
  const Case cases[] = {
      {"new", ""},
      {"text", "cannot use WAL in PATH: file is not a database"},
      {"folder", "cannot open PATH: Is a directory"},
      {"link", "cannot open PATH: Too many levels of symbolic links"},
      {"fifo", "PATH is not a file"},
      {"none/store.db", "cannot open PATH: No such file or directory"},
  };
  for (const Case& c : cases) {
    const std::string path = base + "/" + c.name;
    CardStore store;
    const bool ok = card_store_open(store, path.c_str());
    std::string want = c.error;
    if (const std::size_t at = want.find("PATH"); at != std::string::npos) {
      want.replace(at, 4, path);
    }
    EXPECT_EQ(ok, want.empty()) << c.name;
    EXPECT_EQ(ok ? std::string() : std::string(store.error), want) << c.name;
    EXPECT_EQ(store.needs_person, !ok) << c.name;
    card_store_close(store);
  }
  // A folder on the way that is a link (a unit's state folder) is fine.
  ASSERT_EQ(symlink(base.c_str(), (base + "-link").c_str()), 0);
  CardStore through;
  EXPECT_TRUE(card_store_open(through, (base + "-link/new").c_str())) << through.error;
  card_store_close(through);
  // One logbook a store.
  CardStore first;
  CardStore second;
  ASSERT_TRUE(card_store_open(first, (base + "/new").c_str()));
  EXPECT_FALSE(card_store_open(second, (base + "/new").c_str()));
  EXPECT_EQ(std::string(second.error),
            base + "/new is held by another logbook: one logbook writes a store");
  card_store_close(first);
  card_store_close(second);
}

TEST(StatusBook, KeepsEachReadersNewestByTheBoardsOrderWithoutLinks) {
  // A board from before links. Times: a will is made at its connection,
  // before the statuses made after it; the broker may hand them over in
  // any order.
  const std::string online = board_status("online", 40, 1000);
  const std::string will = board_status("offline", 41, 2000);
  const std::string failed = board_status("Communication error.", 42, 3000);
  const std::string online_again = board_status("online", 42, 4000);
  const std::string same_after_later = board_status("offline", 42, 4500);
  const std::string new_journal = board_status("online", 0, 5000, j2);
  const std::string old_journal_late = board_status("offline", 99, 4800);
  struct Case {
    std::vector<const std::string*> arrivals;
    const std::string* kept;
  };
  const Case cases[] = {
      {{&online, &will, &failed}, &failed},
      {{&failed, &will, &online}, &failed},
      {{&online_again, &failed}, &online_again},
      {{&online_again, &same_after_later}, &same_after_later},
      {{&failed, &new_journal, &old_journal_late}, &new_journal},
  };
  for (const Case& c : cases) {
    StatusBook book = {};
    for (const std::string* payload : c.arrivals) {
      StatusMessage status = {};
      ASSERT_EQ(read_status_message(payload->data(), payload->size(), status), nullptr);
      status_book_take(book, status, payload->data(), payload->size(), 0);
    }
    ASSERT_EQ(book.count, 1U);
    EXPECT_EQ(std::string(book.readers[0].payload, book.readers[0].length), *c.kept);
    status_book_free(book);
  }
}

TEST(StatusBook, OrdersALinksStatusesWithItsWillLastAndNoClock) {
  // Clock times as a board may have them: the will made at its link's
  // connection, before that link's statuses; a clock not set yet, ahead.
  const std::int64_t ahead = 1956528000000;  // 2031
  const StatusOf will3{.after = 40, .time_ms = 900, .link = 3, .will = true};
  const std::string online3 =
      board_status("online", {.after = 40, .time_ms = 1000, .link = 3, .said = 1});
  const std::string failed3 =
      board_status("Communication error.", {.after = 41, .time_ms = 3000, .link = 3, .said = 2});
  const std::string offline3 = board_status("offline", will3);
  const std::string ahead4 = board_status(
      "online", {.after = 41, .time_ms = ahead, .link = 4, .said = 1, .synced = false});
  const std::string failed4 =
      board_status("Communication error.", {.after = 41, .time_ms = 5000, .link = 4, .said = 2});
  const std::string before_links = board_status("online", 99, ahead);
  const std::string other_unset = board_status(
      "online", {.after = 0, .time_ms = 10, .link = 1, .said = 1, .synced = false, .journal = j2});
  struct Case {
    const char* name;
    std::vector<const std::string*> arrivals;
    const std::string* kept;
  };
  const Case cases[] = {
      {"the will after its link's statuses", {&online3, &failed3, &offline3}, &offline3},
      {"the will before them", {&offline3, &online3, &failed3}, &offline3},
      {"the next link after the will", {&offline3, &ahead4}, &ahead4},
      {"the will late, after the next link", {&ahead4, &offline3}, &ahead4},
      {"a clock ahead hides no later status", {&ahead4, &failed4}, &failed4},
      {"nor in the other order", {&failed4, &ahead4}, &failed4},
      {"a link beats no link", {&before_links, &online3}, &online3},
      {"no link after a link", {&online3, &before_links}, &online3},
      {"another journal, a clock not set", {&failed4, &other_unset}, &other_unset},
  };
  for (const Case& c : cases) {
    StatusBook book = {};
    for (const std::string* payload : c.arrivals) {
      StatusMessage status = {};
      ASSERT_EQ(read_status_message(payload->data(), payload->size(), status), nullptr) << *payload;
      status_book_take(book, status, payload->data(), payload->size(), 0);
    }
    ASSERT_EQ(book.count, 1U);
    EXPECT_EQ(std::string(book.readers[0].payload, book.readers[0].length), *c.kept) << c.name;
    status_book_free(book);
  }
}

TEST(StatusBook, AFileOfThemIsReadBackAndAChangedLineSaid) {
  const std::string path = folder() + "/cards.status";
  std::string text;
  for (const char* reader : {"door1", "door10", "door2"}) {
    std::string payload = board_status("online", 1, 1000);
    payload.replace(payload.find("door1"), 5, reader);
    text += payload + "\n";
  }
  std::ofstream(path) << text;
  char error[4400];
  StatusBook loaded = {};
  ASSERT_TRUE(status_book_load(loaded, path.c_str(), error, sizeof error)) << error;
  EXPECT_EQ(loaded.count, 3U);
  EXPECT_FALSE(loaded.changed);
  // A line another hand changed: the lines before it are kept, and why.
  std::ofstream(path, std::ios::app) << "not a status\n";
  StatusBook cut = {};
  EXPECT_FALSE(status_book_load(cut, path.c_str(), error, sizeof error));
  EXPECT_EQ(cut.count, 3U);
  EXPECT_NE(std::string(error).find("line 4 of"), std::string::npos) << error;
  StatusBook none = {};
  EXPECT_TRUE(status_book_load(none, (folder() + "/none").c_str(), error, sizeof error));
  EXPECT_EQ(none.count, 0U);
  status_book_free(loaded);
  status_book_free(cut);
}

namespace {

// A logbook over a store of its own in the test's folder, its lines kept.
struct BookFixture {
  Logbook book = {};
  std::vector<std::string> said;
  std::string path;

  explicit BookFixture(const std::string& name, bool again = false)
      : path(store_address(name, again)) {
    book.say = [](const char* line, std::size_t length, void* data) {
      static_cast<BookFixture*>(data)->said.emplace_back(line, length);
    };
    book.say_data = this;
  }
  ~BookFixture() { logbook_close(book); }
  BookFixture(const BookFixture&) = delete;
  BookFixture& operator=(const BookFixture&) = delete;

  int open() { return logbook_open(book, path.c_str()); }
  std::vector<std::string> take_said() { return std::exchange(said, {}); }
  std::string rows(const char* sql) { return ::rows(book.store, sql); }
  // The store's cards as the boards wrote them, in the order taken.
  std::string lines() { return rows("SELECT line FROM cards ORDER BY rowid"); }
  std::string statuses() { return rows("SELECT line FROM statuses ORDER BY reader"); }
};

std::string door_card(std::uint64_t seq, const char* reader = "door1") {
  return card_of(reader, j1, seq);
}

}  // namespace

// Each outcome of a take, with the line it says (none for a card taken).
TEST(Logbook, TakesEachMessageAsItIsAndSaysWhatItRefuses) {
  BookFixture f("take.db");
  ASSERT_EQ(f.open(), 0);
  EXPECT_TRUE(f.take_said().empty());
  const std::string status = board_status("online", 1, 1798065601123);
  const std::string older = board_status("online", 0, 1798065601000);
  struct Case {
    const char* topic;
    std::string payload;
    bool retained;
    Taken taken;
    const char* said;  // nullptr: nothing
  };
  const Case cases[] = {
      {"cardmon/door1/card", door_card(1), false, Taken::card, nullptr},
      {"cardmon/door1/card", door_card(3), false, Taken::card, nullptr},
      {"cardmon/door1/card", door_card(1), false, Taken::repeat, nullptr},
      {"cardmon/door1/card", door_card(4), true, Taken::refused,
       "refused a message on cardmon/door1/card: it is retained (a board never retains a card: "
       "an old message, not a card read now); not in the store"},
      {"cardmon/door1/card", std::string(card_message_max + 1, 'x'), false, Taken::refused,
       "refused a message on cardmon/door1/card: 513 bytes, more than any card; not in the store"},
      {"cardmon/door1/card", card("010"), false, Taken::refused,
       "refused a message on cardmon/door1/card: not a card as a board writes one (its seq); not "
       "in the store"},
      {"cardmon/door1/card", door_card(5, "door2"), false, Taken::refused,
       "refused a message on cardmon/door1/card: its reader is door2, not the topic's; not in "
       "the store"},
      {"cardmon/door1", door_card(6), false, Taken::refused,
       "refused a message on a topic that names no reader; not in the store"},
      {"cardmon/door1/status", status, true, Taken::status, nullptr},
      {"cardmon/door1/status", older, true, Taken::old_status, nullptr},
      {"cardmon/door2/status", status, true, Taken::refused,
       "refused a message on cardmon/door2/status: not a status as a board writes one (its "
       "reader is not the topic's)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logbook_take(f.book, c.topic, c.payload.data(), c.payload.size(), c.retained, 1000),
              c.taken)
        << c.topic << " " << c.payload;
    const std::vector<std::string> said = f.take_said();
    // A repeat is said with the next line (or the next tick), as one run.
    const std::size_t skip = !said.empty() && said[0].rfind("repeat", 0) == 0 ? 1 : 0;
    ASSERT_EQ(said.size() - skip, c.said != nullptr ? 1U : 0U) << c.payload;
    if (c.said != nullptr) {
      EXPECT_EQ(said[skip], c.said);
    }
  }
  // The cards taken are in the store once flushed, the statuses beside
  // them; what was refused is an event there too.
  ASSERT_TRUE(logbook_flush(f.book));
  EXPECT_EQ(f.lines(), door_card(1) + "\n" + door_card(3) + "\n");
  EXPECT_EQ(f.statuses(), status + "\n");
  EXPECT_EQ(f.rows("SELECT kind, reader, count(*) FROM events GROUP BY kind, reader"),
            "refused|door1|4\nrefused|door2|1\n");
  // The gap said lost once its time is up; a card of it coming late, taken
  // and said.
  logbook_tick(f.book, 1000 + gap_open_ms);
  EXPECT_EQ(f.take_said(),
            (std::vector<std::string>{"lost at door1, journal " + std::string(j1) + ": seq 2"}));
  const std::string late = door_card(2);
  EXPECT_EQ(logbook_take(f.book, "cardmon/door1/card", late.data(), late.size(), false, 1000),
            Taken::late);
  EXPECT_EQ(f.take_said(), (std::vector<std::string>{"late at door1, journal " + std::string(j1) +
                                                     ": seq 2, said lost before, taken"}));
  // Repeats in a row are one line.
  for (const std::uint64_t seq : {1, 2, 3}) {
    const std::string again = door_card(seq);
    logbook_take(f.book, "cardmon/door1/card", again.data(), again.size(), false, 1000);
  }
  logbook_tick(f.book, 1000 + gap_open_ms);
  EXPECT_EQ(f.take_said(), (std::vector<std::string>{"repeats dropped: door1 seq 1-3"}));
  // The reader retired (its status cleared at the broker): no status kept,
  // said once; its cards stay; a status it says later is kept again.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(logbook_take(f.book, "cardmon/door1/status", "", 0, true, 1000), Taken::retired);
  }
  EXPECT_EQ(f.take_said(),
            (std::vector<std::string>{"reader door1 retired: its status cleared at the broker, "
                                      "and no longer kept; its cards stay in the store"}));
  ASSERT_TRUE(logbook_flush(f.book));
  EXPECT_EQ(f.statuses(), "");
  EXPECT_EQ(f.lines(), door_card(1) + "\n" + door_card(3) + "\n" + door_card(2) + "\n");
  EXPECT_EQ(f.rows("SELECT kind, first, last FROM events WHERE kind IN ('lost', 'late', "
                   "'retired') ORDER BY rowid"),
            "lost|2|2\nlate|2|2\nretired|NULL|NULL\n");
  EXPECT_EQ(logbook_take(f.book, "cardmon/door1/status", older.data(), older.size(), true, 1000),
            Taken::status);
  ASSERT_TRUE(logbook_flush(f.book));
  EXPECT_EQ(f.statuses(), older + "\n");
  // A repeat with other fields: kept, said naming both cards.
  const std::string other = card_of("door1", j1, 3, 999);
  EXPECT_EQ(logbook_take(f.book, "cardmon/door1/card", other.data(), other.size(), false, 1000),
            Taken::conflict);
  EXPECT_EQ(f.take_said(),
            (std::vector<std::string>{"conflict at door1, journal " + std::string(j1) +
                                      ": seq 3 came again with other fields, both kept: " +
                                      door_card(3) + " was taken before, " + other + " now"}));
}

// A reader's journals past its bound: refused, said for the first of the
// day and each thousandth, never acknowledged as cards.
TEST(Logbook, RefusesAReadersJournalsPastItsBoundAndSaysSoSparingly) {
  BookFixture f("journals-bound.db");
  ASSERT_EQ(f.open(), 0);
  for (std::int64_t n = 0; n < journals_per_day; ++n) {
    const std::string c = journal_card(static_cast<std::size_t>(n));
    ASSERT_EQ(logbook_take(f.book, "cardmon/door1/card", c.data(), c.size(), false, 1000),
              Taken::card);
  }
  for (std::int64_t n = journals_per_day; n < journals_per_day + 2000; ++n) {
    const std::string c = journal_card(static_cast<std::size_t>(n));
    ASSERT_EQ(logbook_take(f.book, "cardmon/door1/card", c.data(), c.size(), false, 1000),
              Taken::refused);
  }
  const std::string line =
      "refused a message on cardmon/door1/card: a new journal past the 100 a reader may begin in "
      "a day (";
  EXPECT_EQ(f.take_said(),
            (std::vector<std::string>{line + "1 refused in this day); not in the store",
                                      line + "1000 refused in this day); not in the store",
                                      line + "2000 refused in this day); not in the store"}));
  ASSERT_TRUE(logbook_flush(f.book));
  EXPECT_EQ(f.rows("SELECT count(*) FROM cards"), "100\n");
}

// Cards kept so many days: older ones removed once an hour, a batch a
// tick, said; no gap opens for them, and one that comes again is a repeat,
// not a card taken twice.
TEST(Logbook, RemovesCardsKeptLongEnoughWithoutAFalseGap) {
  BookFixture f("kept.db");
  ASSERT_EQ(f.open(), 0);
  f.book.keep_ms = 30 * day_ms;
  const std::int64_t start = 1798761600000;  // 2027-01-01
  const auto take_at = [&](std::uint64_t seq, std::int64_t at) {
    const std::string c = door_card(seq);
    return logbook_take(f.book, "cardmon/door1/card", c.data(), c.size(), false, at);
  };
  for (std::uint64_t seq = 1; seq <= 3; ++seq) {
    ASSERT_EQ(take_at(seq, start), Taken::card);
  }
  ASSERT_EQ(take_at(4, start + 20 * day_ms), Taken::card);
  ASSERT_TRUE(logbook_flush(f.book));
  logbook_tick(f.book, start + 20 * day_ms);
  EXPECT_EQ(f.take_said(), std::vector<std::string>{});
  logbook_tick(f.book, start + 31 * day_ms);
  EXPECT_EQ(f.take_said(),
            (std::vector<std::string>{
                "removed 3 cards taken before 2027-01-02T00:00:00.000Z (kept 30 days)"}));
  EXPECT_EQ(f.rows("SELECT seq FROM cards"), "4\n");
  // Looked at again an hour later, not at every tick.
  ASSERT_EQ(take_at(5, start), Taken::card);
  logbook_tick(f.book, start + 31 * day_ms + 1000);
  EXPECT_EQ(f.rows("SELECT count(*) FROM cards"), "2\n");
  logbook_tick(f.book, start + 31 * day_ms + 3600000);
  EXPECT_EQ(f.rows("SELECT seq FROM cards"), "4\n");
  f.take_said();
  EXPECT_EQ(take_at(2, start + 32 * day_ms), Taken::repeat);
  EXPECT_EQ(take_at(6, start + 32 * day_ms), Taken::card);
  logbook_tick(f.book, start + 40 * day_ms);
  EXPECT_EQ(f.take_said(), (std::vector<std::string>{"repeat dropped: door1 seq 2"}));
}

// A backup taken while the logbook runs (SQLite's online backup), then
// put back: the cards taken after it are gone from the store, and the
// logbook names them, as a gap, once the reader's next card comes.
TEST(Logbook, ARestoredBackupNamesWhatCameAfterIt) {
  const std::string backup = folder() + "/backup.db";
  {
    BookFixture f("restored.db");
    ASSERT_EQ(f.open(), 0);
    for (std::uint64_t seq = 1; seq <= 5; ++seq) {
      const std::string c = door_card(seq);
      ASSERT_EQ(logbook_take(f.book, "cardmon/door1/card", c.data(), c.size(), false, 1000),
                Taken::card);
    }
    ASSERT_TRUE(logbook_flush(f.book));
    sqlite3* copy = nullptr;
    ASSERT_EQ(sqlite3_open(backup.c_str(), &copy), SQLITE_OK);
    sqlite3_backup* b = sqlite3_backup_init(copy, "main", f.book.store.db, "main");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(sqlite3_backup_step(b, -1), SQLITE_DONE);
    sqlite3_backup_finish(b);
    sqlite3_close(copy);
    for (std::uint64_t seq = 6; seq <= 10; ++seq) {
      const std::string c = door_card(seq);
      ASSERT_EQ(logbook_take(f.book, "cardmon/door1/card", c.data(), c.size(), false, 2000),
                Taken::card);
    }
    ASSERT_TRUE(logbook_flush(f.book));
  }
  std::filesystem::copy_file(backup, folder() + "/restored.db",
                             std::filesystem::copy_options::overwrite_existing);
  for (const char* side : {"-wal", "-shm"}) {
    std::filesystem::remove(folder() + "/restored.db" + side);
  }
  BookFixture f("restored.db");
  ASSERT_EQ(f.open(), 0);
  EXPECT_EQ(f.rows("SELECT count(*) FROM cards"), "5\n");
  const std::string next = door_card(11);
  ASSERT_EQ(logbook_take(f.book, "cardmon/door1/card", next.data(), next.size(), false, 3000),
            Taken::card);
  logbook_tick(f.book, 3000 + gap_open_ms);
  EXPECT_EQ(f.take_said(),
            (std::vector<std::string>{"lost at door1, journal " + std::string(j1) + ": seq 6-10"}));
}

// A log of before the store, carried over: its cards once whatever the
// bound, a line repeated in it dropped, a line with other fields kept as a
// conflict, the statuses beside it; the log renamed; the same log again
// adds nothing; a line that is no card stops it, with why.
TEST(Logbook, CarriesALogOfBeforeTheStoreOverOnce) {
  const std::string log = folder() + "/old.jsonl";
  std::string text;
  const std::size_t journals = static_cast<std::size_t>(journals_per_day) + 50;
  for (std::size_t n = 0; n < journals; ++n) {
    text += journal_card(n) + "\n";
  }
  text += journal_card(0) + "\n" + card_of("door1", journal_number(1).c_str(), 1, 999) + "\n";
  const std::string status = board_status("online", 1, 1798065601123);
  std::ofstream(log) << text;
  std::ofstream(log + ".status") << status << "\n";
  std::ofstream(log + ".state") << "cardmon-cards state 1\n";
  BookFixture f("imported.db");
  ASSERT_EQ(f.open(), 0);
  ImportCount count = {};
  EXPECT_EQ(log_import(f.book, log.c_str(), 1000, count), 0);
  EXPECT_EQ(count.cards, journals);
  EXPECT_EQ(count.repeats, 1U);
  EXPECT_EQ(count.conflicts, 1U);
  EXPECT_EQ(count.statuses, 1U);
  const std::vector<std::string> said = f.take_said();
  ASSERT_EQ(said.size(), 2U);
  EXPECT_EQ(said[0].substr(0, 13), "conflict at d");
  EXPECT_EQ(said[1], "imported 150 cards of " + log + " into " + f.path +
                         " (1 repeats dropped, 1 conflicts kept, 1 statuses); the log is now " +
                         log + ".imported");
  EXPECT_EQ(f.rows("SELECT count(*) FROM cards"), "150\n");
  EXPECT_EQ(f.statuses(), status + "\n");
  for (const char* name : {".imported", ".status.imported", ".state.imported"}) {
    EXPECT_EQ(access((log + name).c_str(), F_OK), 0) << name;
  }
  EXPECT_NE(access(log.c_str(), F_OK), 0);
  // Again, from the renamed log: nothing new (the conflict kept before is
  // a repeat of it).
  EXPECT_EQ(log_import(f.book, (log + ".imported").c_str(), 2000, count), 0);
  EXPECT_EQ(count.cards, 0U);
  EXPECT_EQ(count.repeats, journals + 2);
  EXPECT_EQ(count.conflicts, 0U);
  f.take_said();
  // A line that is no card: the import stops there, status 78.
  std::ofstream(log) << door_card(7) << "\n{\"hello\":1}\n" << door_card(8) << "\n";
  EXPECT_EQ(log_import(f.book, log.c_str(), 3000, count), status_config);
  EXPECT_EQ(count.cards, 1U);
  EXPECT_EQ(f.take_said(),
            (std::vector<std::string>{
                "line 2 of " + log +
                " is not a card as a board writes one (not one JSON object of a card's fields, "
                "as a board writes them): the import stops there; the cards before it are in the "
                "store, and once it is mended a second import takes the rest"}));
}

// The link's events as the client feeds them: each failure of an episode
// said once, its waits growing; a link up long enough ends the episode.
// Two logbooks on one PostgreSQL database, each with a session of its own
// and so each given every card: the same cards at once, one in order and
// the other backwards within each batch, leave each card once, each
// journal's count true, no gap and no conflict (each batch waits for the
// other's commit, so that neither writes a journal's top over the other's).
TEST(PostgreSQL, LogbooksWritingOneDatabaseAtOnceKeepEachCardOnce) {
  ASSERT_NE(postgresql(), nullptr) << "run by the site_cards_postgresql test";
  const std::string address = store_address("shared");
  constexpr std::uint64_t batches = 40;
  constexpr std::uint64_t per_batch = 100;
  std::int64_t taken[2] = {};
  Said said[2];
  const auto logbook = [&](int which) {
    CardStore store;
    ASSERT_TRUE(card_store_open(store, address.c_str())) << store.error;
    for (std::uint64_t b = 0; b < batches; ++b) {
      for (std::uint64_t i = 0; i < per_batch; ++i) {
        const std::uint64_t seq = b * per_batch + (which == 0 ? i + 1 : per_batch - i);
        const CardTake t = take(store, door_card(seq));
        ASSERT_TRUE(letter(t) == 't' || letter(t) == 'r') << letter(t) << " at " << seq;
        taken[which] += letter(t) == 't' ? 1 : 0;
      }
      ASSERT_TRUE(card_store_commit(store)) << store.error;
    }
    EXPECT_TRUE(card_rule_close_gaps(store, 1000 + gap_open_ms, note_lost, &said[which]));
    card_store_commit(store);
    card_store_close(store);
  };
  std::thread first(logbook, 0);
  std::thread second(logbook, 1);
  first.join();
  second.join();
  EXPECT_EQ(taken[0] + taken[1], static_cast<std::int64_t>(batches * per_batch));
  EXPECT_TRUE(said[0].lost.empty() && said[1].lost.empty());
  StoreFixture f("shared", true);
  EXPECT_EQ(f.rows("SELECT count(*), count(DISTINCT seq), min(seq), max(seq) FROM cards"),
            "4000|4000|1|4000\n");
  EXPECT_EQ(f.rows("SELECT top, taken FROM streams"), "4000|4000\n");
  EXPECT_EQ(f.rows("SELECT (SELECT count(*) FROM gaps), (SELECT count(*) FROM conflicts), "
                   "(SELECT count(*) FROM events)"),
            "0|0|0\n");
}

// What a PostgreSQL store's address may not be, each with why and whether
// a person must mend it.
TEST(PostgreSQL, AnAddressThatCannotServeIsRefusedWithWhy) {
  ASSERT_NE(postgresql(), nullptr) << "run by the site_cards_postgresql test";
  const std::string base = postgresql();
  const std::string missing = "postgresql:///nothere" + base.substr(base.find('?'));
  struct Case {
    std::string address;
    std::string error;  // its start
  };
  const Case cases[] = {
      {"postgresql://logbook:secret@127.0.0.1/cards",
       "the store's address carries a password (every user of the machine sees it): "
       "--store-password-file FILE, the unit's credential \"store-password\", or PostgreSQL's "
       "password file"},
      {"postgresql:///cards?password=secret", "the store's address carries a password"},
      {"postgresql://%zz/cards", "postgresql://%zz/cards is not a PostgreSQL address: "},
      {missing, "cannot open " + missing + ": connection to server on socket "},
  };
  for (const Case& c : cases) {
    CardStore store;
    EXPECT_FALSE(card_store_open(store, c.address.c_str())) << c.address;
    EXPECT_EQ(std::string(store.error).substr(0, c.error.size()), c.error) << store.error;
    EXPECT_TRUE(store.needs_person) << c.address;
    card_store_close(store);
  }
  CardStore store;
  ASSERT_FALSE(card_store_open(store, missing.c_str()));
  EXPECT_NE(std::strstr(store.error, "database \"nothere\" does not exist"), nullptr)
      << store.error;
  card_store_close(store);
}

TEST(BrokerLink, SaysEachEpisodeOnceAndWaitsLongerUntilALinkHolds) {
  enum Event : std::uint8_t { up, down, closed };
  struct Step {
    std::int64_t now;
    int step_ms;  // the wait after it
    Event event;
    bool said;
    bool may_try;  // at now + 1
  };
  const Step steps[] = {
      {0, 0, up, true, false},             // the first connection is said
      {100, 500, down, true, false},       // the failure, said
      {700, 1000, down, false, false},     // the same episode: not again, longer
      {2000, 1000, up, true, false},       // back: said, as the failure was
      {5000, 2000, down, true, false},     // up 3 s only: the wait goes on growing
      {8000, 2000, up, true, false},       //
      {18000, 500, down, true, false},     // up 10 s: the first step again
      {18100, 500, closed, false, false},  // closed when down: stays down
      {20000, 1000, down, false, false},   //
  };
  BrokerLink link = {};
  EXPECT_TRUE(link_may_try(link, 0));
  for (const Step& step : steps) {
    bool said = false;
    switch (step.event) {
      case up:
        said = link_up(link, step.now);
        break;
      case down:
        said = link_down(link, step.now);
        break;
      case closed:
        link_closed(link);
        break;
    }
    EXPECT_EQ(said, step.said) << "at " << step.now;
    EXPECT_EQ(link.retry.step_ms, step.step_ms) << "at " << step.now;
    EXPECT_EQ(link_may_try(link, step.now + 1), step.may_try) << "at " << step.now;
  }
  // Its wait over, it may try again; trying, it does not start another.
  EXPECT_TRUE(link_may_try(link, 20000 + 1000));
  link_trying(link);
  EXPECT_FALSE(link_may_try(link, 30000));
  // Up, then closed by its own goodbye: no attempt while the client holds it.
  link_up(link, 30000);
  link_closed(link);
  EXPECT_FALSE(link_may_try(link, 40000));
}
