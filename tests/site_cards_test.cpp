// The logbook's parts that decide what goes in the site's log: which
// payloads are cards, the rule for repeats and gaps without assuming order,
// the state that stands for the log at a start, and the log itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "daemon/exit_status.h"
#include "site/broker_link.h"
#include "site/card_log.h"
#include "site/card_rule.h"
#include "site/card_state.h"
#include "site/logbook.h"
#include "site/status_book.h"
#include "tests/board_payloads.h"
#include "wire/card_event.h"
#include "wire/card_message.h"
#include "wire/payload.h"
#include "wire/status_message.h"

namespace {

struct Said {
  std::vector<std::string> lost;
};

void note_lost(const CardStream& s, SeqRange gap, void* data) {
  static_cast<Said*>(data)->lost.push_back(std::string(s.reader) + " " + std::to_string(gap.first) +
                                           "-" + std::to_string(gap.last));
}

std::string verdicts(CardRule& rule, const char* reader, const char* journal,
                     const std::vector<std::uint64_t>& seqs, std::int64_t now_ms = 1000) {
  std::string out;
  for (const std::uint64_t seq : seqs) {
    const Verdict v = card_rule_take(rule, reader, journal, seq, now_ms);
    out += v == Verdict::taken          ? "t"
           : v == Verdict::repeat       ? "r"
           : v == Verdict::late         ? "L"
           : v == Verdict::journal_over ? "J"
                                        : "!";
  }
  return out;
}

TEST(CardRule, TakesEachCardOnceInAnyOrder) {
  struct Case {
    std::vector<std::uint64_t> seqs;
    const char* verdicts;
    std::uint64_t upto;
    std::size_t above;
  };
  const Case cases[] = {
      {{1, 2, 3}, "ttt", 3, 0},
      {{1, 2, 2, 1}, "ttrr", 2, 0},
      {{1, 2, 5, 3, 4, 4, 2}, "tttttrr", 5, 0},  // a broker's redelivery after newer cards
      {{3, 1, 2}, "ttt", 3, 0},                  // a new stream's first cards out of order
      {{1, 4, 6, 4}, "tttr", 1, 2},              // gaps still open
      {{10, 10}, "tr", 0, 1},                    // seqs 1-9 not seen (yet)
      {{seq_max, seq_max}, "tr", 0, 1},
  };
  for (const Case& c : cases) {
    CardRule rule = {};
    EXPECT_EQ(verdicts(rule, "door1", j1, c.seqs), c.verdicts);
    const CardStream* s = card_rule_stream(rule, "door1", j1, false);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->upto, c.upto);
    EXPECT_EQ(s->above_count, c.above);
    card_rule_free(rule);
  }
}

TEST(CardRule, StreamsAreReaderAndJournal) {
  CardRule rule = {};
  EXPECT_EQ(verdicts(rule, "door1", j1, {1, 2}), "tt");
  // A new journal (a board's state wiped) and another reader: new streams,
  // taken from their first card.
  EXPECT_EQ(verdicts(rule, "door1", j2, {1, 2}), "tt");
  EXPECT_EQ(verdicts(rule, "door2", j1, {1}), "t");
  EXPECT_EQ(verdicts(rule, "door1", j1, {2, 3}), "rt");
  EXPECT_EQ(rule.count, 3U);
  card_rule_free(rule);
}

// A journal's id for the tests that need many: N as 32 hex digits.
std::string journal_number(std::size_t n) {
  char id[journal_id_size];
  std::snprintf(id, sizeof id, "%032zx", n);
  return id;
}

// A card of door1's journal number N.
std::string journal_card(std::size_t n) {
  char payload[card_payload_size];
  const CardEvent event = {1, 1798065601123, 12, 345, true};
  const std::size_t length = card_payload("door1", journal_number(n).c_str(), event, payload);
  return {payload, length};
}

TEST(CardRule, FindsEachOfManyStreamsByItsIndex) {
  CardRule rule = {};
  // More streams than one reader may begin in a day: many readers.
  const std::size_t readers = 400;
  for (std::size_t n = 0; n < readers * journals_per_day; ++n) {
    const std::string reader = "door" + std::to_string(n % readers);
    ASSERT_EQ(verdicts(rule, reader.c_str(), journal_number(n).c_str(), {1, 2}), "tt") << n;
  }
  for (std::size_t n = 0; n < readers * journals_per_day; ++n) {
    const std::string reader = "door" + std::to_string(n % readers);
    ASSERT_EQ(verdicts(rule, reader.c_str(), journal_number(n).c_str(), {2, 3}), "rt") << n;
    // The same journal of another reader is another stream.
    ASSERT_EQ(card_rule_stream(rule, "elsewhere", journal_number(n).c_str(), false), nullptr);
  }
  EXPECT_EQ(rule.count, readers * journals_per_day);
  card_rule_free(rule);
}

TEST(CardRule, AReaderBeginsSoManyJournalsADayAndHarmsNoOtherReader) {
  CardRule rule = {};
  for (std::size_t n = 0; n < journals_per_day; ++n) {
    ASSERT_EQ(verdicts(rule, "door1", journal_number(n).c_str(), {1}, 1000), "t") << n;
  }
  const std::string over = journal_number(journals_per_day);
  EXPECT_EQ(card_rule_take(rule, "door1", over.c_str(), 1, 2000), Verdict::journal_over);
  EXPECT_EQ(card_rule_take(rule, "door1", over.c_str(), 2, 2000), Verdict::journal_over);
  EXPECT_EQ(card_rule_journals_refused(rule, "door1"), 2U);
  // Its journals begun are still taken; another reader begins its own.
  EXPECT_EQ(verdicts(rule, "door1", journal_number(0).c_str(), {2}, 2000), "t");
  EXPECT_EQ(verdicts(rule, "door2", over.c_str(), {1}, 2000), "t");
  EXPECT_EQ(card_rule_journals_refused(rule, "door2"), 0U);
  // A day after its first: a new day's journals.
  EXPECT_EQ(card_rule_take(rule, "door1", over.c_str(), 1, 1000 + day_ms - 1),
            Verdict::journal_over);
  EXPECT_EQ(verdicts(rule, "door1", over.c_str(), {1}, 1000 + day_ms), "t");
  EXPECT_EQ(card_rule_journals_refused(rule, "door1"), 0U);
  card_rule_free(rule);
}

TEST(CardRule, EachGapIsSaidOnceOnItsOwnClockAndALateCardIsStillTaken) {
  CardRule rule = {};
  Said said;
  EXPECT_EQ(verdicts(rule, "door1", j1, {1, 2, 5}, 1000), "ttt");  // 3-4 opens at 1 s
  EXPECT_EQ(verdicts(rule, "door1", j1, {6, 9}, 5000), "tt");      // 7-8 at 5 s
  EXPECT_EQ(verdicts(rule, "door1", j1, {3}, 7000), "t");          // 4 keeps 3-4's age
  EXPECT_EQ(verdicts(rule, "door1", j1, {12}, 20000), "t");        // 10-11 at 20 s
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
    card_rule_close_gaps(rule, tick.at, note_lost, &said);
    EXPECT_EQ(said.lost, tick.lost) << "at " << tick.at;
  }
  const CardStream* s = card_rule_stream(rule, "door1", j1, false);
  EXPECT_EQ(s->upto, 12U);
  // A card of a gap said lost, coming late: taken, once.
  EXPECT_EQ(verdicts(rule, "door1", j1, {4, 4, 7, 8, 8, 10, 11, 13}), "LrLLrLLt");
  EXPECT_EQ(s->lost_count, 0U);
  card_rule_free(rule);
}

TEST(CardRule, GapsOpenedTogetherAreSaidTogether) {
  CardRule rule = {};
  Said said;
  EXPECT_EQ(verdicts(rule, "door1", j1, {1, 3, 5, 7, 9}, 0), "ttttt");
  card_rule_close_gaps(rule, gap_open_ms, note_lost, &said);
  EXPECT_EQ(said.lost,
            (std::vector<std::string>{"door1 2-2", "door1 4-4", "door1 6-6", "door1 8-8"}));
  card_rule_free(rule);
}

TEST(CardRule, AGapIsSaidAfterSoManyNewerCards) {
  CardRule rule = {};
  Said said;
  ASSERT_EQ(card_rule_take(rule, "door1", j1, 1, 0), Verdict::taken);
  for (std::uint64_t seq = 3; seq < 3 + gap_open_cards; ++seq) {
    ASSERT_EQ(card_rule_take(rule, "door1", j1, seq, 0), Verdict::taken);
  }
  card_rule_close_gaps(rule, 1, note_lost, &said);
  EXPECT_EQ(said.lost, (std::vector<std::string>{"door1 2-2"}));
  EXPECT_EQ(card_rule_stream(rule, "door1", j1, false)->upto, 2 + gap_open_cards);
  EXPECT_EQ(card_rule_stream(rule, "door1", j1, false)->above_count, 0U);
  card_rule_free(rule);
}

TEST(CardRule, SoManyGapsSaidLostAreRememberedAndNoMore) {
  CardRule rule = {};
  Said said;
  // Every other seq lost: more gaps than a stream remembers.
  for (std::uint64_t seq = 1; seq <= 2 * (stream_lost_max + 10) + 1; seq += 2) {
    card_rule_take(rule, "door1", j1, seq, 0);
    card_rule_close_gaps(rule, gap_open_ms, note_lost, &said);
  }
  const CardStream* s = card_rule_stream(rule, "door1", j1, false);
  EXPECT_EQ(said.lost.size(), stream_lost_max + 10);
  EXPECT_EQ(s->lost_count, stream_lost_max);
  // The newest are taken when they come; the oldest are repeats.
  EXPECT_EQ(verdicts(rule, "door1", j1, {2 * (stream_lost_max + 10), 2}), "Lr");
  card_rule_free(rule);
}

TEST(CardRule, SplittingARememberedGapKeepsItsOtherSeqs) {
  CardRule rule = {};
  Said said;
  verdicts(rule, "door1", j1, {1, 10}, 0);
  card_rule_close_gaps(rule, gap_open_ms, note_lost, &said);
  EXPECT_EQ(said.lost, (std::vector<std::string>{"door1 2-9"}));
  EXPECT_EQ(verdicts(rule, "door1", j1, {5, 5, 2, 9, 3, 4, 6, 7, 8, 3}), "LrLLLLLLLr");
  EXPECT_EQ(card_rule_stream(rule, "door1", j1, false)->lost_count, 0U);
  card_rule_free(rule);
}

char folder_path[] = "/tmp/site-cards-test.XXXXXX";

void remove_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_path, ignored);
}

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

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CardState, StandsForTheRuleAndTheLogsLength) {
  CardRule rule = {};
  Said said;
  verdicts(rule, "door1", j1, {1, 2, 5}, 0);
  verdicts(rule, "door1", j1, {9, 12}, 30000);
  verdicts(rule, "door2", j2, {1}, 0);
  card_rule_close_gaps(rule, gap_open_ms, note_lost, &said);  // 3-4 said lost; 6-8, 10-11 open
  const std::string path = folder() + "/state";
  char error[4400];
  ASSERT_TRUE(card_state_save(rule, 1234, path.c_str(), error, sizeof error)) << error;
  EXPECT_EQ(read_file(path), std::string("cardmon-cards state 1\nlog 1234\n") + "stream door1 " +
                                 j1 + " 5\nlost 3 4\nabove 9\nabove 12\n" + "stream door2 " + j2 +
                                 " 1\nend\n");
  CardRule loaded = {};
  std::uint64_t length = 0;
  ASSERT_TRUE(card_state_load(loaded, length, path.c_str(), 5000, error, sizeof error)) << error;
  EXPECT_EQ(length, 1234U);
  // The same verdicts as the rule it stands for; its open gap is open
  // from the start.
  EXPECT_EQ(verdicts(loaded, "door1", j1, {4, 5, 7, 9, 13}), "Lrtrt");
  EXPECT_EQ(verdicts(rule, "door1", j1, {4, 5, 7, 9, 13}), "Lrtrt");
  EXPECT_EQ(verdicts(loaded, "door2", j2, {1, 2}), "rt");
  card_rule_close_gaps(loaded, 5000 + gap_open_ms - 1, note_lost, &said);
  EXPECT_EQ(said.lost.size(), 1U);
  EXPECT_EQ(access((path + ".new").c_str(), F_OK), -1);
  card_rule_free(rule);
  card_rule_free(loaded);
}

TEST(CardState, WhatIsNotAStateIsRefusedWithWhy) {
  const std::string head = "cardmon-cards state 1\nlog 10\n";
  const std::string stream = std::string("stream door1 ") + j1 + " 5\n";
  struct Case {
    std::string text;
    const char* why;
  };
  const Case cases[] = {
      {"", "does not begin as a state does"},
      {head, "has a line it cannot read"},  // no end: torn
      {head + stream, "has a line it cannot read"},
      {head + stream + "end\nmore\n", "goes on after its end"},
      {"cardmon-cards state 2\nlog 10\nend\n", "does not begin as a state does"},
      {head + "stream door/1 " + j1 + " 5\nend\n", "has a stream line it cannot read"},
      {head + stream + stream + "end\n", "has a stream line it cannot read"},
      {head + stream + "above 6\nend\n", "has an above line it cannot read"},  // upto + 1
      {head + stream + "above 9\nabove 8\nend\n", "has an above line it cannot read"},
      {head + stream + "lost 4 6\nend\n", "has a lost line it cannot read"},  // above upto
      {head + stream + "lost 3 2\nend\n", "has a lost line it cannot read"},
      {head + "above 9\nend\n", "has a line it cannot read"},
      {head + std::string("stream doo\0S ", 13) + j1 + " 5\nend\n",
       "has a stream line it cannot read"},
      {head + "stream door1 0011223344556677889AABBCCDDEEFF0 5\nend\n",
       "has a stream line it cannot read"},
      {head + stream + "end\n", nullptr},
  };
  const std::string path = folder() + "/bad-state";
  for (const Case& c : cases) {
    std::ofstream(path, std::ios::binary) << c.text;
    CardRule rule = {};
    std::uint64_t length = 0;
    char error[4400] = {};
    const bool ok = card_state_load(rule, length, path.c_str(), 0, error, sizeof error);
    if (c.why == nullptr) {
      EXPECT_TRUE(ok) << error;
    } else {
      EXPECT_FALSE(ok) << c.text;
      EXPECT_EQ(std::string(error), path + " " + c.why) << c.text;
      EXPECT_EQ(rule.count, 0U);
    }
    card_rule_free(rule);
  }
}

bool collect(const char* text, std::size_t length, void* data) {
  static_cast<std::vector<std::string>*>(data)->emplace_back(text, length);
  return true;
}

TEST(CardLog, KeepsWholeLinesOnly) {
  const std::string path = folder() + "/cards.jsonl";
  // A crash in the middle of a line's write: the line is cut off at the
  // start (its card was not acknowledged; it comes again).
  std::ofstream(path, std::ios::binary) << card("1") << "\n" << card("2").substr(0, 40);
  CardLog log;
  ASSERT_TRUE(card_log_open(log, path.c_str())) << log.error;
  EXPECT_EQ(read_file(path), card("1") + "\n");
  const std::string more = card("2") + "\n" + card("3") + "\n";
  ASSERT_TRUE(card_log_append(log, more.data(), more.size())) << log.error;
  std::vector<std::string> lines;
  ASSERT_TRUE(card_log_read(log, 0, collect, &lines));
  EXPECT_EQ(lines, (std::vector<std::string>{card("1"), card("2"), card("3")}));
  lines.clear();
  ASSERT_TRUE(card_log_read(log, card("1").size() + 1, collect, &lines));
  EXPECT_EQ(lines, (std::vector<std::string>{card("2"), card("3")}));
  // One logbook per log.
  CardLog second;
  EXPECT_FALSE(card_log_open(second, path.c_str()));
  EXPECT_TRUE(second.needs_person);
  EXPECT_EQ(std::string(second.error),
            path + " is held by another logbook: one logbook writes a log");
  card_log_close(second);
  card_log_close(log);
}

TEST(CardLog, ReadsALogLargerThanItsBuffer) {
  const std::string path = folder() + "/large.jsonl";
  std::string text;
  for (int i = 1; i <= 2000; ++i) {
    text += card(std::to_string(i)) + "\n";
  }
  std::ofstream(path, std::ios::binary) << text;
  CardLog log;
  ASSERT_TRUE(card_log_open(log, path.c_str())) << log.error;
  std::vector<std::string> lines;
  ASSERT_TRUE(card_log_read(log, 0, collect, &lines));
  ASSERT_EQ(lines.size(), 2000U);
  EXPECT_EQ(lines[1999], card("2000"));
  card_log_close(log);
}

}  // namespace

// The logbook's own files, only as regular files of their own: a link is
// not followed, and a FIFO left at the path does not hold the start.
TEST(LogbookFiles, WhatIsNotARegularFileIsRefusedWithWhy) {
  const std::string base = folder() + "/kinds";
  ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
  const std::string good = base + "/good";
  std::ofstream(good) << "cardmon-cards state 1\nlog 0\nend\n";
  ASSERT_EQ(mkdir((base + "/folder").c_str(), 0700), 0);
  ASSERT_EQ(symlink(good.c_str(), (base + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((base + "/fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* state_error;   // what the state's loader says
    const char* status_error;  // what the statuses' loader says; "" when none is fine
  };
  const Case cases[] = {
      {"good", "", nullptr},
      {"none", "cannot read PATH: No such file or directory", ""},
      {"folder", "PATH is not a state of this logbook's", "PATH is not this logbook's statuses"},
      {"link", "cannot read PATH: Too many levels of symbolic links",
       "cannot read PATH: Too many levels of symbolic links"},
      {"fifo", "PATH is not a state of this logbook's", "PATH is not this logbook's statuses"},
  };
  const auto with_path = [](std::string text, const std::string& path) {
    const std::size_t at = text.find("PATH");
    return at == std::string::npos ? text : text.replace(at, 4, path);
  };
  for (const Case& c : cases) {
    const std::string path = base + "/" + c.name;
    CardRule rule = {};
    std::uint64_t length = 0;
    char error[4400] = {};
    const bool ok = card_state_load(rule, length, path.c_str(), 0, error, sizeof error);
    EXPECT_EQ(ok, *c.state_error == '\0') << c.name;
    EXPECT_EQ(std::string(error), with_path(c.state_error, path)) << c.name;
    card_rule_free(rule);
    if (c.status_error == nullptr) {
      continue;
    }
    StatusBook book = {};
    error[0] = '\0';
    EXPECT_EQ(status_book_load(book, path.c_str(), error, sizeof error), *c.status_error == '\0')
        << c.name;
    EXPECT_EQ(std::string(error), with_path(c.status_error, path)) << c.name;
    status_book_free(book);
  }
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
      status_book_take(book, status, payload->data(), payload->size());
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
      status_book_take(book, status, payload->data(), payload->size());
    }
    ASSERT_EQ(book.count, 1U);
    EXPECT_EQ(std::string(book.readers[0].payload, book.readers[0].length), *c.kept) << c.name;
    status_book_free(book);
  }
}

TEST(StatusBook, ItsFileHoldsEachReaderOnceAndIsReadBack) {
  StatusBook book = {};
  const std::string path = folder() + "/cards.status";
  for (const char* reader : {"door2", "door1", "door10"}) {
    std::string payload = board_status("online", 1, 1000);
    payload.replace(payload.find("door1"), 5, reader);
    StatusMessage status = {};
    ASSERT_EQ(read_status_message(payload.data(), payload.size(), status), nullptr);
    EXPECT_EQ(status_book_take(book, status, payload.data(), payload.size()), StatusVerdict::newer);
  }
  char error[4400];
  ASSERT_TRUE(status_book_save(book, path.c_str(), error, sizeof error)) << error;
  const std::string text = read_file(path);
  EXPECT_EQ(text.substr(0, 20), "{\"reader\":\"door1\",\"j");
  EXPECT_NE(text.find("\n{\"reader\":\"door10\""), std::string::npos);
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
  status_book_free(book);
  status_book_free(loaded);
  status_book_free(cut);
}

namespace {

// A logbook over a log of its own in the test's folder, its lines kept.
struct BookFixture {
  Logbook book = {};
  std::vector<std::string> said;
  std::string log;

  explicit BookFixture(const std::string& name) : log(folder() + "/" + name) {
    book.say = [](const char* line, std::size_t length, void* data) {
      static_cast<BookFixture*>(data)->said.emplace_back(line, length);
    };
    book.say_data = this;
  }
  ~BookFixture() { logbook_close(book); }
  BookFixture(const BookFixture&) = delete;
  BookFixture& operator=(const BookFixture&) = delete;

  int open() {
    if (!card_log_open(book.log, log.c_str())) {
      return -1;
    }
    return logbook_recover(book, 1000);
  }
  std::vector<std::string> take_said() { return std::exchange(said, {}); }
};

std::string door_card(std::uint64_t seq, const char* reader = "door1") {
  char payload[card_payload_size];
  const CardEvent event = {seq, 1798065601123, 12, 345, true};
  return {payload, card_payload(reader, j1, event, payload)};
}

}  // namespace

// Each outcome of a take, with the line it says (none for a card taken).
TEST(Logbook, TakesEachMessageAsItIsAndSaysWhatItRefuses) {
  BookFixture f("take.jsonl");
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
       "an old message, not a card read now); not in the log"},
      {"cardmon/door1/card", std::string(card_message_max + 1, 'x'), false, Taken::refused,
       "refused a message on cardmon/door1/card: 513 bytes, more than any card; not in the log"},
      {"cardmon/door1/card", card("010"), false, Taken::refused,
       "refused a message on cardmon/door1/card: not a card as a board writes one (its seq); not "
       "in the log"},
      {"cardmon/door1/card", door_card(5, "door2"), false, Taken::refused,
       "refused a message on cardmon/door1/card: its reader is door2, not the topic's; not in "
       "the log"},
      {"cardmon/door1", door_card(6), false, Taken::refused,
       "refused a message on a topic that names no reader; not in the log"},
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
  // The cards taken are in the log once flushed, the statuses beside it.
  ASSERT_TRUE(logbook_flush(f.book));
  EXPECT_EQ(read_file(f.log), door_card(1) + "\n" + door_card(3) + "\n");
  EXPECT_EQ(read_file(f.log + ".status"), status + "\n");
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
                                      "and no longer kept; its cards stay in the log"}));
  ASSERT_TRUE(logbook_flush(f.book));
  EXPECT_EQ(read_file(f.log + ".status"), "");
  EXPECT_EQ(read_file(f.log), door_card(1) + "\n" + door_card(3) + "\n" + door_card(2) + "\n");
  EXPECT_EQ(logbook_take(f.book, "cardmon/door1/status", older.data(), older.size(), true, 1000),
            Taken::status);
  ASSERT_TRUE(logbook_flush(f.book));
  EXPECT_EQ(read_file(f.log + ".status"), older + "\n");
}

// Each branch of a start: the state and the log's lines after it, or the
// whole log and why.
// A reader's journals past its bound: refused, said for the first of the
// day and each thousandth, never acknowledged as cards in the log.
TEST(Logbook, RefusesAReadersJournalsPastItsBoundAndSaysSoSparingly) {
  BookFixture f("journals.jsonl");
  ASSERT_EQ(f.open(), 0);
  for (std::size_t n = 0; n < journals_per_day; ++n) {
    const std::string c = journal_card(n);
    ASSERT_EQ(logbook_take(f.book, "cardmon/door1/card", c.data(), c.size(), false, 1000),
              Taken::card);
  }
  for (std::size_t n = journals_per_day; n < journals_per_day + 2000; ++n) {
    const std::string c = journal_card(n);
    ASSERT_EQ(logbook_take(f.book, "cardmon/door1/card", c.data(), c.size(), false, 1000),
              Taken::refused);
  }
  const std::string line =
      "refused a message on cardmon/door1/card: a new journal past the 100 a reader may begin in "
      "a day (";
  EXPECT_EQ(f.take_said(),
            (std::vector<std::string>{line + "1 refused in this day); not in the log",
                                      line + "1000 refused in this day); not in the log",
                                      line + "2000 refused in this day); not in the log"}));
  ASSERT_TRUE(logbook_flush(f.book));
  std::ifstream in(f.log);
  std::size_t lines = 0;
  for (std::string text; std::getline(in, text);) {
    ++lines;
  }
  EXPECT_EQ(lines, journals_per_day);
}

// The log's own cards count towards no bound: a reader that began more
// journals over the years than a day allows is read back whole.
TEST(Logbook, ReadsBackEveryJournalOfItsLogWhateverTheBound) {
  const std::size_t journals = journals_per_day + 50;
  {
    std::ofstream log(folder() + "/years.jsonl");
    for (std::size_t n = 0; n < journals; ++n) {
      log << journal_card(n) << "\n";
    }
  }
  BookFixture f("years.jsonl");
  ASSERT_EQ(f.open(), 0);
  EXPECT_EQ(f.book.rule.count, journals);
  const std::string last = journal_card(journals - 1);
  EXPECT_EQ(logbook_take(f.book, "cardmon/door1/card", last.data(), last.size(), false, 1000),
            Taken::repeat);
}

TEST(Logbook, RecoversFromItsStateOrTheWholeLogAndSaysWhy) {
  const std::string lines = door_card(1) + "\n" + door_card(2) + "\n";
  struct Case {
    const char* name;
    std::string log;
    std::string state;  // "-": none
    int status;
    std::string said;  // with LOG for the log's path; "" nothing
  };
  const std::string state_of_one = std::string("cardmon-cards state 1\nlog ") +
                                   std::to_string(door_card(1).size() + 1) + "\nstream door1 " +
                                   j1 + " 1\nend\n";
  const Case cases[] = {
      {"new", "", "-", 0, ""},
      {"no-state", lines, "-", 0, "no state beside LOG (LOG.state): reading the whole log"},
      {"state", lines, state_of_one, 0, ""},
      {"longer", door_card(1).substr(0, 10), state_of_one, 0,
       "LOG.state is of a longer log than LOG: reading the whole log"},
      {"mid-line", door_card(10) + "\n" + door_card(2) + "\n", state_of_one, 0,
       "LOG.state does not end where a line of LOG does: reading the whole log"},
      {"bad-state", lines, "hello\n", 0,
       "LOG.state does not begin as a state does: reading the whole log"},
      {"changed", lines + "{\"hello\":1}\n", "-", status_config, ""},
  };
  for (const Case& c : cases) {
    BookFixture f(std::string("recover-") + c.name + ".jsonl");
    std::ofstream(f.log, std::ios::binary) << c.log;
    if (c.state != "-") {
      std::ofstream(f.log + ".state", std::ios::binary) << c.state;
    }
    EXPECT_EQ(f.open(), c.status) << c.name;
    std::string said;
    for (const std::string& line : f.said) {
      said += (said.empty() ? "" : "\n") + line;
    }
    for (std::size_t at; (at = said.find(f.log)) != std::string::npos;) {
      said.replace(at, f.log.size(), "LOG");
    }
    if (c.status == status_config) {
      EXPECT_NE(said.find("is not a card as a board writes one"), std::string::npos) << said;
      continue;
    }
    EXPECT_EQ(said, c.said) << c.name;
    // Whatever it read from, the cards in the log are known: both repeats.
    if (c.log == lines) {
      for (const std::uint64_t seq : {1, 2}) {
        const std::string again = door_card(seq);
        EXPECT_EQ(
            logbook_take(f.book, "cardmon/door1/card", again.data(), again.size(), false, 1000),
            Taken::repeat)
            << c.name;
      }
    }
  }
}

// The link's events as the client feeds them: each failure of an episode
// said once, its waits growing; a link up long enough ends the episode.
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
