// The publisher's parts that decide what the site gets: which lines are
// cards, the settings, and the journal that keeps the
// cards and their sequence numbers across restarts and power cuts.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/backoff.h"
#include "daemon/password_file.h"
#include "publish/cardmon_line.h"
#include "publish/hold.h"
#include "publish/journal.h"
#include "publish/link_count.h"
#include "settings/publish_settings.h"
#include "wire/card_event.h"

namespace {

// The accepted form is exactly the program's: the facility in three places, a comma, the card
// number in five, padded with spaces and not zeros, and no line end. An accepted line therefore
// has nine characters, and a shorter or longer one is refused.
TEST(CardLine, OnlyACardmonCardLineIsACard) {
  struct Case {
    const char* line;
    bool card;
    unsigned facility, number;
  };
  const Case cases[] = {
      {"123,12345", true, 123, 12345},
      {"  1,   42", true, 1, 42},
      {"  0,    0", true, 0, 0},
      {"255,65535", true, 255, 65535},
      {" 10,  100", true, 10, 100},
      {"256,    1", false, 0, 0},  // more than a 26-bit frame's facility
      {"  1,65536", false, 0, 0},
      {"001,00042", false, 0, 0},  // not cardmon's
      {"  1,  042", false, 0, 0},
      {"   ,   42", false, 0, 0},
      {" 1 ,   42", false, 0, 0},
      {"  1,   -4", false, 0, 0},
      {"123;12345", false, 0, 0},
      {"123,1234", false, 0, 0},
      {"123,123456", false, 0, 0},
      {"Communication error. Device is probably disconnected.", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    CardEvent card = {};
    EXPECT_EQ(parse_card_line(c.line, std::strlen(c.line), card), c.card) << c.line;
    if (c.card) {
      EXPECT_EQ(card.facility, c.facility) << c.line;
      EXPECT_EQ(card.card, c.number) << c.line;
    }
  }
}

// The hold through its real states: a "not now" starts an episode and a
// wait; cards go again, from the first, only once the wait is over and none
// is in flight; more answers within the wait do not grow it; a taken card
// ends the episode and the next one waits the first step again.
TEST(Hold, WaitsThenResendsFromTheFirstOnceNoneIsInFlight) {
  enum Event : std::uint8_t { not_now, taken, pump, new_link };
  struct Step {
    std::int64_t now;
    int in_flight;  // for pump
    int step_ms;    // the wait's step after it
    Event event;
    bool said;     // not_now: starts an episode; taken: ends one; pump: resends from the first
    bool holding;  // after it, at NOW
  };
  const Step steps[] = {
      {0, 0, 0, pump, false, false},          // nothing held: cards go
      {100, 0, 500, not_now, true, true},     // the episode starts, 500 ms
      {200, 0, 500, not_now, false, true},    // within the wait: it does not grow
      {599, 0, 500, pump, false, true},       // still waiting
      {600, 2, 500, pump, false, false},      // over, but two in flight: not yet
      {650, 0, 500, pump, true, false},       // none in flight: from the first, once
      {660, 0, 500, pump, false, false},      //   (not again)
      {700, 0, 1000, not_now, false, true},   // the same episode: the wait grows
      {800, 0, 1000, new_link, false, true},  // a new link resends nothing held on the old
      {1700, 0, 1000, pump, false, false},    //   so the wait's end sends from where it is
      {1800, 0, 0, taken, true, false},       // the site takes one: the episode ends
      {1900, 0, 0, taken, false, false},      //   (said once)
      {2000, 0, 500, not_now, true, true},    // a new episode waits the first step
  };
  Hold hold = {};
  for (const Step& step : steps) {
    bool said = false;
    switch (step.event) {
      case not_now:
        said = hold_not_now(hold, step.now);
        break;
      case taken:
        said = hold_taken(hold);
        break;
      case pump:
        said = hold_resend_now(hold, step.now, step.in_flight);
        break;
      case new_link:
        hold_new_link(hold);
        break;
    }
    EXPECT_EQ(said, step.said) << "at " << step.now;
    EXPECT_EQ(hold_holding(hold, step.now), step.holding) << "at " << step.now;
    EXPECT_EQ(hold.wait.step_ms, step.step_ms) << "at " << step.now;
  }
}

TEST(Backoff, DoublesToTenSecondsAndStartsAgainOnceItWorked) {
  Backoff backoff = {};
  EXPECT_FALSE(backoff_waiting(backoff, 0));
  const int steps[] = {500, 1000, 2000, 4000, 8000, 10000, 10000};
  for (const int step : steps) {
    backoff_grow(backoff, 1000);
    EXPECT_EQ(backoff.step_ms, step);
    EXPECT_TRUE(backoff_waiting(backoff, 1000 + step - 1));
    EXPECT_FALSE(backoff_waiting(backoff, 1000 + step));
  }
  backoff_reset(backoff);
  backoff_grow(backoff, 0);
  EXPECT_EQ(backoff.step_ms, 500);
}

// Stands in for the process environment, so the settings are read without setenv. table_get is
// handed over as a plain function that gets just a name, so its table has to be global.
std::map<std::string, std::string> environment_table;
const char* table_get(const char* name) {
  const auto it = environment_table.find(name);
  // Null means unset, as with getenv; the pointer is good until the table is next changed.
  return it == environment_table.end() ? nullptr : it->second.c_str();
}

TEST(PublishSettings, ReadsTheUnitsEnvironmentAndSaysWhatIsWrong) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* error;  // nullptr: sound
  };
  // Each case after the first has one thing wrong, so the whole message can be compared. "1e5" is
  // refused as a whole rather than read as 1, and 0 and 10000001 lie just outside the range.
  const Case cases[] = {
      {{{"CARDMON_READER", "door1"}, {"STATE_DIRECTORY", "/var/lib/cardmon/door1"}}, nullptr},
      {{{"STATE_DIRECTORY", "/s"}},
       "CARDMON_READER is not set: it names the reader on the site's broker (cardmon@NAME.service "
       "sets it "
       "to NAME with publish.conf)"},
      {{{"CARDMON_READER", "door/1"}, {"STATE_DIRECTORY", "/s"}},
       "CARDMON_READER=door/1: a reader's name is 1 to 64 letters, digits, '-', '_' or '.'"},
      {{{"CARDMON_READER", "door1"}},
       "no journal folder: set CARDMON_JOURNAL, or StateDirectory= in the unit (publish.conf has "
       "it)"},
      {{{"CARDMON_READER", "door1"}, {"CARDMON_JOURNAL", "state"}},
       "CARDMON_JOURNAL=state: the journal's folder is an absolute path"},
      {{{"CARDMON_READER", "door1"}, {"CARDMON_JOURNAL", "/j"}, {"CARDMON_SITE", "localhost:1883"}},
       "CARDMON_SITE=localhost:1883: the site is the absolute path of a Unix socket, under 108 "
       "bytes "
       "(/run/cardmon-site/site.sock: cardmon-site.service's tunnel)"},
      {{{"CARDMON_READER", "door1"}, {"CARDMON_JOURNAL", "/j"}, {"CARDMON_JOURNAL_CARDS", "0"}},
       "CARDMON_JOURNAL_CARDS=0: the cards the journal keeps at most, 1 to 10000000"},
      {{{"CARDMON_READER", "door1"},
        {"CARDMON_JOURNAL", "/j"},
        {"CARDMON_JOURNAL_CARDS", "10000001"}},
       "CARDMON_JOURNAL_CARDS=10000001: the cards the journal keeps at most, 1 to 10000000"},
      {{{"CARDMON_READER", "door1"}, {"CARDMON_JOURNAL", "/j"}, {"CARDMON_JOURNAL_CARDS", "1e5"}},
       "CARDMON_JOURNAL_CARDS=1e5: the cards the journal keeps at most, 1 to 10000000"},
  };
  for (const Case& c : cases) {
    environment_table = c.env;
    PublishSettings settings;
    char error[512] = "";
    const bool ok = read_publish_settings(table_get, settings, error);
    if (c.error == nullptr) {
      EXPECT_TRUE(ok) << error;
    } else {
      EXPECT_FALSE(ok);
      EXPECT_STREQ(error, c.error);
    }
  }
  // The defaults, the first of several state folders, the credential.
  char credentials[] = "/tmp/publish_test_credentials_XXXXXX";
  ASSERT_NE(mkdtemp(credentials), nullptr);
  const std::string password = std::string(credentials) + "/site-password";
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // settings are read.
  std::ofstream(password) << "secret\n";
  // STATE_DIRECTORY holds folders separated by colons, and the first is taken. CARDMON_SITE and
  // CARDMON_JOURNAL_CARDS are left out, so their defaults show.
  std::map<std::string, std::string> env = {
      {"CARDMON_READER", "door1"},
      {"STATE_DIRECTORY", "/var/lib/cardmon/door1:/var/lib/other"},
      {"CREDENTIALS_DIRECTORY", credentials}};
  environment_table = env;
  PublishSettings settings;
  char error[512] = "";
  ASSERT_TRUE(read_publish_settings(table_get, settings, error)) << error;
  EXPECT_STREQ(settings.site, "/run/cardmon-site/site.sock");
  EXPECT_STREQ(settings.journal_dir, "/var/lib/cardmon/door1");
  EXPECT_EQ(settings.journal_cards, 100000U);
  EXPECT_EQ(settings.password_file, password);
  unlink(password.c_str());
  rmdir(credentials);
}

// The password files of the publisher and the logbook: what is taken, and
// what is refused with why (a password cut short would fail at the broker
// as a wrong one, far from its cause).
TEST(LinkCount, EachLinkIsAboveTheLastAndTheClockWhenItIsSet) {
  char dir[] = "/tmp/publish_link_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/link";
  const std::int64_t now = 1798065601123;  // 1798065601 s
  struct Case {
    const char* kept;  // nullptr: none yet
    bool clock_set;
    std::uint64_t link;
    const char* error;  // "": none
  };
  const Case cases[] = {
      {nullptr, false, 1, ""},
      {nullptr, true, 1798065601, ""},
      {"5\n", false, 6, ""},
      {"5\n", true, 1798065601, ""},           // a folder put back from a copy
      {"1798065700\n", true, 1798065701, ""},  // a clock set back goes on from the count
      {"9007199254740991\n", false, 9007199254740991, ""},
      {"5", false, 1, "not a count of links"},
      {"five\n", false, 1, "not a count of links"},
      {"05\n", false, 1, "not a count of links"},
  };
  for (const Case& c : cases) {
    unlink(file.c_str());
    if (c.kept != nullptr) {
      std::ofstream(file) << c.kept;
    }
    std::uint64_t link = 0;
    char error[4400] = "";
    EXPECT_EQ(link_count_next(dir, c.clock_set, now, link, error, sizeof error), *c.error == '\0')
        << (c.kept != nullptr ? c.kept : "none");
    EXPECT_EQ(link, c.link) << (c.kept != nullptr ? c.kept : "none");
    EXPECT_EQ(std::string(error), *c.error == '\0' ? "" : "cannot read " + file + ": " + c.error);
    // Kept for the next, whatever was there.
    std::ifstream in(file);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, std::to_string(c.link));
  }
  // A folder it cannot write in: said, and still a number to use.
  const std::string gone = std::string(dir) + "/gone";
  std::uint64_t link = 0;
  char error[4400] = "";
  EXPECT_FALSE(link_count_next(gone.c_str(), false, now, link, error, sizeof error));
  EXPECT_EQ(link, 1U);
  EXPECT_NE(std::string(error).find(gone + "/link"), std::string::npos) << error;
  EXPECT_NE(std::string(error).find("No such file or directory"), std::string::npos) << error;
  unlink(file.c_str());
  rmdir(dir);
}

// The password files of the publisher and the logbook: what is taken, and
// what is refused with why (a password cut short would fail at the broker
// as a wrong one, far from its cause).
TEST(PasswordFile, TakesOnePasswordAndSaysWhyNot) {
  char dir[] = "/tmp/publish_test_password_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/password";
  struct Case {
    std::string text;
    const char* password;  // nullptr: refused
    const char* error;     // PATH stands for the file's path
  };
  // CR and LF at the end are stripped, also several in a row; spaces and tabs inside stay. 1022
  // bytes are taken and 1023 refused, and a file with nothing before its line end counts as empty.
  const Case cases[] = {
      {"secret", "secret", ""},
      {"secret\n", "secret", ""},
      {"secret\r\n\n", "secret", ""},
      {"sec ret\tx\n", "sec ret\tx", ""},
      {std::string(1022, 'p'), nullptr, ""},  // the longest
      {std::string(1023, 'p'), nullptr, "the site's password in PATH is longer than 1022 bytes"},
      {std::string(5000, 'p'), nullptr, "the site's password in PATH is longer than 1022 bytes"},
      {"", nullptr, "the site's password file PATH is empty or not text"},
      {"\n", nullptr, "the site's password file PATH is empty or not text"},
      {std::string("sec\0ret", 7), nullptr, "the site's password file PATH is empty or not text"},
  };
  for (const Case& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    char password[1024];
    char error[4400] = "";
    const bool ok = password_file_read(path.c_str(), "the site's", password, error, sizeof error);
    std::string want = c.error;
    if (want.find("PATH") != std::string::npos) {
      want.replace(want.find("PATH"), 4, path);
    }
    EXPECT_EQ(ok, want.empty()) << c.text.size();
    EXPECT_EQ(std::string(error), want) << c.text.size();
    if (ok) {
      // The 1022-byte case has no password of its own in the table; it is compared with the file's
      // text, which has no line end to lose.
      EXPECT_EQ(std::string(password), c.password ? c.password : c.text) << c.text.size();
    }
  }
  char password[1024];
  char error[4400] = "";
  EXPECT_FALSE(password_file_read(dir, "the logbook's", password, error, sizeof error));
  EXPECT_EQ(std::string(error),
            std::string("cannot read the logbook's password from ") + dir + ": Is a directory");
  unlink(path.c_str());
  EXPECT_FALSE(password_file_read(path.c_str(), "the logbook's", password, error, sizeof error));
  EXPECT_EQ(std::string(error),
            "cannot read the logbook's password from " + path + ": No such file or directory");
  rmdir(dir);
}

// A journal in a folder of its own; the notes it gives, collected.
std::vector<std::string>* notes = nullptr;
// The callback gets just the text, so the list it fills is reached through a global that SetUp
// points at the running test's said.
void collect(const char* text) { notes->push_back(text); }

constexpr const char* test_id = "00112233445566778899aabbccddeeff";

// Gives each test a folder of its own and an open() that closes the journal first and so acts as a
// restart: what the journal knows afterwards comes from the file.
class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/publish_journal_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    folder = dir;
    notes = &said;
  }
  void TearDown() override {
    // Closed before its files are removed. rmdir takes only an empty folder, so the names a test
    // may leave are unlinked first; one that does not exist does no harm.
    journal_close(journal);
    for (const char* name : {"/journal", "/journal.new", "/journal.lock", "/victim"}) {
      unlink((folder + name).c_str());
    }
    rmdir(folder.c_str());
  }
  std::string file() const { return folder + "/journal"; }
  // The file, its id shown as ID.
  std::string contents() const {
    std::ifstream in(file());
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    // Before the first open the id is empty; an empty text is found everywhere, and the loop would
    // not end.
    if (journal.id[0] != '\0') {
      for (std::size_t at = text.find(journal.id); at != std::string::npos;
           at = text.find(journal.id)) {
        text.replace(at, std::strlen(journal.id), "ID");
      }
    }
    return text;
  }
  void write(const std::string& text) const { std::ofstream(file()) << text; }
  bool open(std::size_t limit = 100) {
    journal_close(journal);
    return journal_open(journal, folder.c_str(), limit, collect);
  }
  std::uint64_t keep(std::uint32_t facility, std::uint32_t number, bool synced = true) {
    // The seq is 0 here and filled in by journal_keep.
    CardEvent card = {0, 1798065601123, facility, number, synced};
    std::size_t dropped = 0;
    EXPECT_TRUE(journal_keep(journal, &card, 1, dropped, last_dropped)) << journal.error;
    // last_dropped is the seq of the first card lost by this call, or 0; without the reset an
    // earlier loss would still show.
    if (dropped == 0) {
      last_dropped = 0;
    }
    return card.seq;
  }
  // Each card as seq:facility,number in the journal's order, with a question mark when the clock
  // was not set, such as "2:123,12345? ".
  std::string pending() const {
    std::string out;
    for (std::size_t i = 0; i < journal.count; ++i) {
      const CardEvent& c = journal_card(journal, i);
      out += std::to_string(c.seq) + ":" + std::to_string(c.facility) + "," +
             std::to_string(c.card) + (c.synced ? "" : "?") + " ";
    }
    return out;
  }
  std::string new_journal() const {
    return std::string("a new journal ") + journal.id +
           ": this reader's cards are numbered from seq 1 (the site takes it as a new stream)";
  }

  std::string folder;
  Journal journal = {};
  // Gathers the notes of all opens in a test, so a restart that should say nothing is checked too.
  std::vector<std::string> said;
  std::uint64_t last_dropped = 0;
};

TEST_F(JournalTest, KeepsEachCardOnDiskWithTheNextSeqUntilTaken) {
  ASSERT_TRUE(open()) << journal.error;
  EXPECT_EQ(contents(), "cardmon journal 1\nid ID\nnext 1\n");
  EXPECT_EQ(keep(1, 42), 1U);
  EXPECT_EQ(keep(123, 12345, false), 2U);
  EXPECT_EQ(keep(255, 65535), 3U);
  EXPECT_TRUE(journal_taken(journal, 1, 1798065602000));
  EXPECT_TRUE(journal_taken(journal, 1, 1798065602000));  // a repeat acknowledgement
  EXPECT_TRUE(journal_taken(journal, 9, 1798065602000));  // no such card
  // A card line holds seq, time, facility, number and 1 or 0 for the clock; the repeat and the
  // unknown seq succeed but write nothing.
  EXPECT_EQ(contents(),
            "cardmon journal 1\nid ID\nnext 1\n"
            "card 1 1798065601123 1 42 1\ncard 2 1798065601123 123 12345 0\n"
            "card 3 1798065601123 255 65535 1\ntaken 1 1798065602000\n");
  // A restart (or a power cut): what was not taken, in order; the next seq
  // is never one given before; the id stays.
  const std::string id = journal.id;
  ASSERT_TRUE(open());
  EXPECT_EQ(journal.id, id);
  EXPECT_EQ(pending(), "2:123,12345? 3:255,65535 ");
  // Opening rewrites the file: card 1 is gone, its taken line has become the site line, and next 4
  // stands before the cards, so the numbering survives even when no card is left.
  EXPECT_EQ(contents(),
            "cardmon journal 1\nid ID\nnext 4\nsite 1 1798065602000\n"
            "card 2 1798065601123 123 12345 0\ncard 3 1798065601123 255 65535 1\n");
  // Again: the pending cards stay, below the next seq written before them.
  ASSERT_TRUE(open());
  EXPECT_EQ(pending(), "2:123,12345? 3:255,65535 ");
  // Card 3 first, then 2: the site line below names the last one acknowledged, 2, not the highest
  // seq.
  EXPECT_TRUE(journal_taken(journal, 3, 1798065602000));  // out of order
  EXPECT_TRUE(journal_taken(journal, 2, 1798065602000));
  ASSERT_TRUE(open());
  EXPECT_EQ(pending(), "");
  // When the site took its last card stays, for a person to see.
  EXPECT_EQ(contents(), "cardmon journal 1\nid ID\nnext 4\nsite 2 1798065602000\n");
  EXPECT_EQ(journal.site_seq, 2U);
  // 3 is the highest seq given, and no card line holds it any more; 4 comes from the next line
  // alone.
  EXPECT_EQ(keep(7, 700), 4U);
  EXPECT_EQ(said, std::vector<std::string>{new_journal()});
}

TEST_F(JournalTest, CardsOfOneReadAreKeptTogetherInOrder) {
  ASSERT_TRUE(open(3)) << journal.error;
  CardEvent cards[5] = {{0, 1, 1, 1, true},
                        {0, 2, 2, 2, true},
                        {0, 3, 3, 3, true},
                        {0, 4, 4, 4, true},
                        {0, 5, 5, 5, true}};
  std::size_t dropped = 0;
  std::uint64_t first = 0;
  ASSERT_TRUE(journal_keep(journal, cards, 5, dropped, first)) << journal.error;
  // More than the journal holds: the oldest lost as one card at a time
  // would lose them, each with its line.
  EXPECT_EQ(dropped, 2U);
  EXPECT_EQ(first, 1U);
  EXPECT_EQ(cards[4].seq, 5U);
  EXPECT_EQ(pending(), "3:3,3 4:4,4 5:5,5 ");
  // Each lost line stands before the card that pushed the old one out, so the file, cut after any
  // of its lines, never has more than three cards pending.
  EXPECT_EQ(contents(),
            "cardmon journal 1\nid ID\nnext 1\ncard 1 1 1 1 1\ncard 2 2 2 2 1\ncard 3 3 3 3 1\n"
            "lost 1 the journal was full\ncard 4 4 4 4 1\nlost 2 the journal was full\n"
            "card 5 5 5 5 1\n");
  ASSERT_TRUE(open(3));
  EXPECT_EQ(pending(), "3:3,3 4:4,4 5:5,5 ");
}

TEST_F(JournalTest, APowerCutMidLineLosesOnlyTheUnflushedLine) {
  // An older publisher's journal: no id, five fields a card.
  write("cardmon journal 1\nnext 5\ncard 5 1 1 1\ncard 6 2 2 2\ntaken 5\ncard 7 3 3");
  // The last line has no line end, so it counts as cut off and is left out. Card 6 has no value
  // for the clock and is taken as read with the clock set.
  ASSERT_TRUE(open()) << journal.error;
  EXPECT_EQ(pending(), "6:2,2 ");
  // The cut-off card 7 was never wholly written, so its seq is free for the next card.
  EXPECT_EQ(keep(9, 9), 7U);
  EXPECT_EQ(said,
            (std::vector<std::string>{
                "the journal's last line was cut off (a power cut while writing it): left out",
                std::string("the journal had no id (an older publisher's): it is journal ") +
                    journal.id + " from seq 7 on (the site takes it as a new stream)"}));
}

TEST_F(JournalTest, ALineThatCannotBeReadStopsItUntouched) {
  // Each would free a seq that may have been sent, or is no journal at all.
  const std::pair<const char*, const char*> cases[] = {
      {"cardmon journal 1\nnext 10\ncard 3 1 1 1 1\ngarbage\ncard 11 1 1 1 1\n",
       "line 4 is no record the journal writes (\"garbage\")"},
      {"cardmon journal 1\ncard 11 1 256 1 1\n", "line 2 is no record the journal writes"},
      {"cardmon journal 1\ncard 12 1 1 1 1\ntaken x\n", "line 3 is no record"},
      {"cardmon journal 1\ncard 12 1 1 1 1\ncard 12 1 2 2 1\n", "line 3 is no record"},
      {"cardmon journal 1\ncard 12 1 1 1 1\ntcard 13 1 1 1 1\n", "line 3 is no record"},
      {"cardmon journal 1\ncard 9007199254740992 1 1 1 1\n", "line 2 is no record"},
      {"cardmon journal 1\ncard 10000000000000000000 1 1 1 1\n", "line 2 is no record"},
      {"cardmon journal 1\ncard 5 1 1 1 2\n", "line 2 is no record"},
      {"cardmon journal 1\ncard 12 1 1 1 1\ntaken 12 1e5\n", "line 3 is no record"},
      {"cardmon journal 1\nsite 12\nsite\n", "line 3 is no record"},
      {"cardmon journal 1\nnext 3\nid 00112233445566778899aabbccddeeff\n", "line 3 is no record"},
      {"cardmon journal 1\nid 0011\n", "line 2 is no record"},
      {"something else\ncard 1 1 1 1\n",
       "is not a cardmon journal (its first line is not \"cardmon journal 1\")"},
  };
  // Unlike a cut-off last line, these are whole lines. Among them are a facility over 255, the
  // same seq twice, a seq of 2^53, a clock value of 2 and an id after next.
  for (const auto& [text, error] : cases) {
    write(text);
    EXPECT_FALSE(open()) << text;
    EXPECT_TRUE(journal.needs_person) << text;
    EXPECT_NE(std::string(journal.error).find(error), std::string::npos) << text << "\n"
                                                                         << journal.error;
    // rfind from position 0 matches at the start or not at all: the message must begin with the
    // file's path.
    EXPECT_EQ(std::string(journal.error).rfind(file(), 0), 0U) << journal.error;
    EXPECT_EQ(contents(), text);
  }
  EXPECT_EQ(said, std::vector<std::string>{});
  // Here the bad line is the last one, but it has its line end, so it is not taken for a cut-off
  // write.
  write("cardmon journal 1\nnext 10\ncard 3 1 1 1 1\ngarbage\n");
  EXPECT_FALSE(open());
  EXPECT_EQ(
      std::string(journal.error),
      file() +
          ": line 4 is no record the journal writes (\"garbage\"): the publisher stops rather "
          "than give its seqs again (move the journal aside to begin a new one)");
}

TEST_F(JournalTest, ATornWriteIsCutBackAndTheNextCardReadBack) {
  // A disk that fills in the middle of a record: a file size limit lets
  // the write through part way (SIGXFSZ ignored, as the publisher does).
  ASSERT_TRUE(open()) << journal.error;
  keep(1, 1);
  keep(2, 2);
  // The file's real size: contents() shows the id as the two letters ID, so 2 comes off and the
  // id's length goes on.
  const off_t whole = static_cast<off_t>(contents().size() - 2 + std::strlen(journal.id));
  // The signal's default action would end the process; with it ignored, the write fails with EFBIG
  // instead.
  signal(SIGXFSZ, SIG_IGN);
  rlimit before = {};
  getrlimit(RLIMIT_FSIZE, &before);
  rlimit tight = before;
  tight.rlim_cur = static_cast<rlim_t>(whole + 3);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  // "taken 1" gets three bytes on the disk, then the write fails.
  EXPECT_FALSE(journal_taken(journal, 1, 1798065602000));
  EXPECT_NE(std::string(journal.error).find("File too large"), std::string::npos) << journal.error;
  CardEvent card = {0, 9, 3, 3, true};
  std::size_t dropped = 0;
  std::uint64_t first = 0;
  // A card's record does not fit either, so no seq may be given for it.
  EXPECT_FALSE(journal_keep(journal, &card, 1, dropped, first));
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
  signal(SIGXFSZ, SIG_DFL);
  // The three bytes are cut off again; left there, the next record would follow on them and make
  // an unreadable line.
  EXPECT_EQ(contents(),
            "cardmon journal 1\nid ID\nnext 1\ncard 1 1798065601123 1 1 1\n"
            "card 2 1798065601123 2 2 1\n");
  // The failed card's seq was never given; the next card gets it on a
  // line of its own, and every card is read back.
  EXPECT_EQ(keep(4, 4), 3U);
  ASSERT_TRUE(open()) << journal.error;
  // Card 1 is still pending although it was reported as taken: its taken line never stayed in the
  // file.
  EXPECT_EQ(pending(), "1:1,1 2:2,2 3:4,4 ");
  EXPECT_EQ(said, std::vector<std::string>{new_journal()});
}

TEST_F(JournalTest, ANewIdOnceTheSeqsNearWhatJsonHoldsExactly) {
  // Nothing pending: the next start begins a new journal.
  write(std::string("cardmon journal 1\nid ") + test_id + "\nnext 9007194959773696\n");
  // 9007194959773696 is 2^53 - 2^32. At this seq a journal with nothing pending is replaced by a
  // new one that starts at seq 1.
  ASSERT_TRUE(open()) << journal.error;
  EXPECT_NE(std::string(journal.id), test_id);
  EXPECT_EQ(keep(1, 1), 1U);
  // A card pending: kept with its seq until the site has it, then the new
  // journal.
  write(std::string("cardmon journal 1\nid ") + test_id +
        "\nnext 9007199254740990\ncard 9007199254740990 1 1 1 1\n");
  ASSERT_TRUE(open()) << journal.error;
  // The mark is passed, but card 9007199254740990 was numbered under the old id, so that id stays
  // while the card is pending.
  EXPECT_EQ(std::string(journal.id), test_id);
  EXPECT_EQ(keep(2, 2), 9007199254740991U);
  CardEvent card = {0, 1, 3, 3, true};
  std::size_t dropped = 0;
  std::uint64_t first = 0;
  EXPECT_FALSE(journal_keep(journal, &card, 1, dropped, first));  // the last seq is given
  EXPECT_FALSE(journal.needs_person);
  EXPECT_TRUE(journal_taken(journal, 9007199254740990, 1798065602000));
  EXPECT_EQ(std::string(journal.id), test_id);
  // The last pending card is taken, and the new journal begins within this call, without a
  // restart.
  EXPECT_TRUE(journal_taken(journal, 9007199254740991, 1798065602000));
  EXPECT_NE(std::string(journal.id), test_id);
  EXPECT_EQ(contents(), "cardmon journal 1\nid ID\nnext 1\n");
  EXPECT_EQ(keep(3, 3), 1U);
  // The test sees two new journals begin, yet just one note is given.
  ASSERT_EQ(said.size(), 1U);
  EXPECT_EQ(said[0].rfind("the journal's seqs reached 9007194959773696: a new journal ", 0), 0U)
      << said[0];
}

TEST_F(JournalTest, NoLinkIsFollowed) {
  // A link where the rewrite's file goes: the file it names is left alone.
  const std::string victim = folder + "/victim";
  std::ofstream(victim) << "precious\n";
  // The rewrite goes to this name first; following the link would overwrite the victim.
  ASSERT_EQ(symlink(victim.c_str(), (folder + "/journal.new").c_str()), 0);
  ASSERT_TRUE(open()) << journal.error;
  std::ifstream in(victim);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "precious");
  // The journal itself a link: refused, for a person to look at.
  journal_close(journal);
  unlink(file().c_str());
  ASSERT_EQ(symlink(victim.c_str(), file().c_str()), 0);
  EXPECT_FALSE(open());
  EXPECT_TRUE(journal.needs_person);
  EXPECT_EQ(std::string(journal.error),
            "cannot read " + file() + ": Too many levels of symbolic links");
}

TEST_F(JournalTest, AFullJournalDropsTheOldestAndSaysSo) {
  ASSERT_TRUE(open(2));
  keep(1, 1);
  keep(2, 2);
  EXPECT_EQ(last_dropped, 0U);
  // The third card finds two held: seq 1, the oldest, is lost, and the new card still gets its own
  // seq.
  EXPECT_EQ(keep(3, 3), 3U);
  EXPECT_EQ(last_dropped, 1U);
  EXPECT_EQ(pending(), "2:2,2 3:3,3 ");
  ASSERT_TRUE(open(2));
  EXPECT_EQ(pending(), "2:2,2 3:3,3 ");
  // A lower limit at the next start keeps the newest.
  ASSERT_TRUE(open(1));
  EXPECT_EQ(pending(), "3:3,3 ");
  // The loss while running came back through journal_keep's results and left no note; the one made
  // by the lower limit at a start comes as a note.
  EXPECT_EQ(said, (std::vector<std::string>{
                      new_journal(),
                      "the journal held more cards than the limit of 1: the oldest left out"}));
}

TEST_F(JournalTest, IsWrittenAgainSmallAsCardsAreTaken) {
  ASSERT_TRUE(open());
  // A card and its taken line come to about 58 bytes at four digits, so 5000 of them would make
  // some 280000 bytes. The bound of 200000 shows that the file was rewritten while in use, as no
  // restart happens in the loop.
  for (int i = 0; i < 5000; ++i) {
    const std::uint64_t seq = keep(1, static_cast<std::uint32_t>(i));
    ASSERT_TRUE(journal_taken(journal, seq, 1798065602000));
  }
  keep(9, 9);
  // 10000 lines written, the file rewritten on the way: a handful remain,
  // and the next seq with them.
  EXPECT_LT(contents().size(), 200000U);
  ASSERT_TRUE(open());
  EXPECT_EQ(pending(), "5001:9,9 ");
  EXPECT_EQ(keep(1, 1), 5002U);
}

}  // namespace
