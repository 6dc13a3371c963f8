// The publisher's parts that decide what the site gets: which lines are
// cards, the exact payload, the settings, and the journal that keeps the
// cards and their sequence numbers across restarts and power cuts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "publish/card_event.h"
#include "publish/journal.h"
#include "publish/publish_settings.h"

namespace {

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

TEST(CardPayload, IsTheDocumentedObjectByteForByte) {
  char payload[card_payload_size];
  const CardEvent card = {42, 1798065601123, 123, 12345};
  const std::size_t n = card_payload("door1", card, payload);
  EXPECT_EQ(
      std::string(payload, n),
      R"({"reader":"door1","seq":42,"facility":123,"card":12345,"time":"2026-12-23T22:40:01.123Z"})");
  // The longest name and numbers fit.
  const std::string longest(reader_name_max, 'x');
  const CardEvent big = {UINT64_MAX, 253402300799999, 255, 65535};
  const std::size_t m = card_payload(longest.c_str(), big, payload);
  EXPECT_EQ(std::string(payload, m),
            "{\"reader\":\"" + longest +
                R"(","seq":18446744073709551615,"facility":255,"card":65535,)"
                R"("time":"9999-12-31T23:59:59.999Z"})");
}

TEST(CardPayload, TimeIsUtcWithMilliseconds) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},  // a board whose clock is not set
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {1798065601001, "2026-12-23T22:40:01.001Z"},
      {4107542400000, "2100-03-01T00:00:00.000Z"},  // no leap day in 2100
      {2147483648000, "2038-01-19T03:14:08.000Z"},  // past a 32-bit time_t
  };
  for (const auto& [ms, text] : cases) {
    char out[utc_time_size];
    utc_time_text(ms, out);
    EXPECT_STREQ(out, text) << ms;
  }
}

TEST(ReaderName, IsSafeAsTopicJsonFileAndUser) {
  for (const char* good : {"door1", "Door-2_a.b", "x"}) {
    EXPECT_TRUE(reader_name_valid(good)) << good;
  }
  const std::string too_long(reader_name_max + 1, 'a');
  for (const char* bad : {"", ".", "..", "door/1", "door+", "door#", "a b", "d\"q", "d\\q",
                          "t\xc3\xbcr", too_long.c_str()}) {
    EXPECT_FALSE(reader_name_valid(bad)) << bad;
  }
}

std::map<std::string, std::string> environment_table;
const char* table_get(const char* name) {
  const auto it = environment_table.find(name);
  return it == environment_table.end() ? nullptr : it->second.c_str();
}

TEST(PublishSettings, ReadsTheUnitsEnvironmentAndSaysWhatIsWrong) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* error;  // nullptr: sound
  };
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
  std::ofstream(password) << "secret\n";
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

// A journal in a folder of its own; the notes it gives, collected.
std::vector<std::string>* notes = nullptr;
void collect(const char* text) { notes->push_back(text); }

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/publish_journal_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    folder = dir;
    notes = &said;
  }
  void TearDown() override {
    journal_close(journal);
    unlink(file().c_str());
    rmdir(folder.c_str());
  }
  std::string file() const { return folder + "/journal"; }
  std::string contents() const {
    std::ifstream in(file());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write(const std::string& text) const { std::ofstream(file()) << text; }
  bool open(std::size_t limit = 100) {
    journal_close(journal);
    return journal_open(journal, folder.c_str(), limit, collect);
  }
  std::uint64_t keep(std::uint32_t facility, std::uint32_t number) {
    CardEvent card = {0, 1798065601123, facility, number};
    std::uint64_t dropped = 0;
    EXPECT_TRUE(journal_keep(journal, card, dropped)) << journal.error;
    last_dropped = dropped;
    return card.seq;
  }
  std::string pending() const {
    std::string out;
    for (std::size_t i = 0; i < journal.count; ++i) {
      const CardEvent& c = journal_card(journal, i);
      out += std::to_string(c.seq) + ":" + std::to_string(c.facility) + "," +
             std::to_string(c.card) + " ";
    }
    return out;
  }

  std::string folder;
  Journal journal = {};
  std::vector<std::string> said;
  std::uint64_t last_dropped = 0;
};

TEST_F(JournalTest, KeepsEachCardOnDiskWithTheNextSeqUntilTaken) {
  ASSERT_TRUE(open()) << journal.error;
  EXPECT_EQ(contents(), "cardmon journal 1\nnext 1\n");
  EXPECT_EQ(keep(1, 42), 1U);
  EXPECT_EQ(keep(123, 12345), 2U);
  EXPECT_EQ(keep(255, 65535), 3U);
  EXPECT_TRUE(journal_taken(journal, 1));
  EXPECT_TRUE(journal_taken(journal, 1));  // a repeat acknowledgement
  EXPECT_TRUE(journal_taken(journal, 9));  // no such card
  EXPECT_EQ(
      contents(),
      "cardmon journal 1\nnext 1\n"
      "card 1 1798065601123 1 42\ncard 2 1798065601123 123 12345\ncard 3 1798065601123 255 65535\n"
      "taken 1\n");
  // A restart (or a power cut): what was not taken, in order; the next seq
  // is never one given before.
  ASSERT_TRUE(open());
  EXPECT_EQ(pending(), "2:123,12345 3:255,65535 ");
  EXPECT_EQ(contents(),
            "cardmon journal 1\nnext 4\ncard 2 1798065601123 123 12345\ncard 3 1798065601123 255 "
            "65535\n");
  // Again: the pending cards stay, below the next seq written before them.
  ASSERT_TRUE(open());
  EXPECT_EQ(pending(), "2:123,12345 3:255,65535 ");
  EXPECT_TRUE(journal_taken(journal, 3));  // out of order
  EXPECT_TRUE(journal_taken(journal, 2));
  ASSERT_TRUE(open());
  EXPECT_EQ(pending(), "");
  EXPECT_EQ(contents(), "cardmon journal 1\nnext 4\n");
  EXPECT_EQ(keep(7, 700), 4U);
  EXPECT_EQ(said, std::vector<std::string>{
                      "a new journal: this reader's cards are numbered from seq 1 (if it had "
                      "a journal before, the site must forget its last seq)"});
}

TEST_F(JournalTest, APowerCutMidLineLosesOnlyTheUnflushedLine) {
  write("cardmon journal 1\nnext 5\ncard 5 1 1 1\ncard 6 2 2 2\ntaken 5\ncard 7 3 3");
  ASSERT_TRUE(open()) << journal.error;
  EXPECT_EQ(pending(), "6:2,2 ");
  EXPECT_EQ(keep(9, 9), 7U);
  EXPECT_EQ(said,
            std::vector<std::string>{
                "the journal's last line was cut off (a power cut while writing it): left out"});
}

TEST_F(JournalTest, UnreadableLinesAreSaidAndSeqsNeverGoBack) {
  write(
      "cardmon journal 1\nnext 10\ncard 3 1 1 1\ngarbage\ncard 11 1 256 1\ntaken x\ncard 12 1 1 1\n"
      "card 12 1 2 2\ncard 20 1 3 3\nlost 12 the journal was full\n");
  ASSERT_TRUE(open()) << journal.error;
  // Card 3 stays (next may stand before pending cards); the second 12
  // repeats a seq and is no card; 12 and 20's order holds.
  EXPECT_EQ(pending(), "3:1,1 20:3,3 ");
  EXPECT_EQ(keep(1, 1), 21U);
  EXPECT_EQ(said,
            (std::vector<std::string>{
                "journal line 4 is no record: left out", "journal line 5 is no record: left out",
                "journal line 6 is no record: left out", "journal line 8 is no record: left out"}));
}

TEST_F(JournalTest, AFileThatIsNoJournalIsRefusedUntouched) {
  write("something else\ncard 1 1 1 1\n");
  EXPECT_FALSE(open());
  EXPECT_EQ(std::string(journal.error),
            file() + " is not a cardmon journal (its first line is not \"cardmon journal 1\")");
  EXPECT_EQ(contents(), "something else\ncard 1 1 1 1\n");
}

TEST_F(JournalTest, AFullJournalDropsTheOldestAndSaysSo) {
  ASSERT_TRUE(open(2));
  keep(1, 1);
  keep(2, 2);
  EXPECT_EQ(last_dropped, 0U);
  EXPECT_EQ(keep(3, 3), 3U);
  EXPECT_EQ(last_dropped, 1U);
  EXPECT_EQ(pending(), "2:2,2 3:3,3 ");
  ASSERT_TRUE(open(2));
  EXPECT_EQ(pending(), "2:2,2 3:3,3 ");
  // A lower limit at the next start keeps the newest.
  ASSERT_TRUE(open(1));
  EXPECT_EQ(pending(), "3:3,3 ");
  EXPECT_EQ(said, (std::vector<std::string>{
                      "a new journal: this reader's cards are numbered from seq 1 (if it had "
                      "a journal before, the site must forget its last seq)",
                      "the journal held more cards than the limit of 1: the oldest left out"}));
}

TEST_F(JournalTest, IsWrittenAgainSmallAsCardsAreTaken) {
  ASSERT_TRUE(open());
  for (int i = 0; i < 5000; ++i) {
    const std::uint64_t seq = keep(1, static_cast<std::uint32_t>(i));
    ASSERT_TRUE(journal_taken(journal, seq));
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
