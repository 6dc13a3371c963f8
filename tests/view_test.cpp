// The view's parts that need no server: a request's parameters, the
// address it listens at and when it refuses one, and the escapes that keep
// a reader's name or a status from becoming HTML, JSON or a label of its
// own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "view/view_query.h"
#include "view/view_settings.h"
#include "view/view_text.h"

namespace {

// Feeds literal input to the view's parsers and escapers and compares the results exactly, whole
// error sentences included. Query cases go through take, which hands over the pairs one by one and
// then has the finished query checked, so either kind of refusal comes back as a string, empty on
// success. Settings cases build a command line for read_view_settings, while listen addresses go
// straight to view_address. The clock is this constant, so relative times give the same result on
// any day.
constexpr std::int64_t now = 1798761600000;  // 2027-01-01T00:00:00Z

struct Pair {
  const char* key;
  // May be nullptr as well as "": the blank-field test passes both and expects the same result.
  const char* value;
};

// PAIRS taken in turn, then checked: "" or the error.
std::string take(const std::vector<Pair>& pairs, ViewQuery& query) {
  // Holds the longest sentence expected below in full, as the tests compare whole texts.
  char error[400] = {};
  for (const Pair& p : pairs) {
    // The first refused pair ends the run, so an error belongs to that pair and later ones are
    // never looked at.
    if (!view_query_take(query, p.key, p.value, now, error, sizeof error)) {
      return error;
    }
  }
  // Runs after the last pair, when from and to are both in and a rule between fields can be
  // judged.
  return view_query_check(query, error, sizeof error) ? "" : error;
}

TEST(ViewQuery, TakesWhatASearchGives) {
  ViewQuery q;
  EXPECT_EQ(take({{"reader", "door1"},
                  {"card", "12,345"},
                  {"from", "2026-12-31T00:00Z"},
                  {"to", "now"},
                  {"limit", "5"}},
                 q),
            "");
  EXPECT_STREQ(q.reader, "door1");
  EXPECT_TRUE(q.card);
  // The comma separates facility from number: "12,345" is facility 12, card 345, not twelve
  // thousand.
  EXPECT_EQ(q.facility, 12U);
  EXPECT_EQ(q.number, 345U);
  // Midnight of the day before now: 24 * 3600 * 1000 = 86400000 ms earlier.
  EXPECT_EQ(q.from_ms, now - 86400000);
  EXPECT_EQ(q.to_ms, now);
  EXPECT_EQ(q.limit, 5);
  EXPECT_TRUE(q.searched);
}

TEST(ViewQuery, AFormsBlankFieldsAreNotGiven) {
  ViewQuery q;
  EXPECT_EQ(take({{"reader", ""}, {"card", ""}, {"from", ""}, {"to", nullptr}}, q), "");
  // Four pairs were handed over, yet none counts as a search: blank values leave the query as it
  // began.
  EXPECT_FALSE(q.searched);
  EXPECT_STREQ(q.reader, "");
  EXPECT_FALSE(q.card);
  // With no times given, the range spans every 64-bit value, so neither end excludes a row.
  EXPECT_EQ(q.from_ms, INT64_MIN);
  EXPECT_EQ(q.to_ms, INT64_MAX);
  EXPECT_EQ(q.limit, view_rows_default);
}

TEST(ViewQuery, SaysWhyABadOneIsNone) {
  const struct {
    std::vector<Pair> pairs;
    const char* error;
  } cases[] = {
      {{{"readers", "door1"}},
       "readers is not a parameter here: reader, card, from, to, kind, limit or after"},
      {{{"reader", "door1"}, {"reader", "door2"}}, "reader is given twice"},
      {{{"reader", "door 1"}},
       "reader door 1 is not a reader's name (1 to 64 letters, digits, '-', '_' or '.')"},
      {{{"reader", "<script>"}},
       "reader <script> is not a reader's name (1 to 64 letters, digits, '-', '_' or '.')"},
      {{{"card", "256,1"}},
       "card 256,1 is not a card: FACILITY,NUMBER as cardmon prints it (0-255,0-65535)"},
      {{{"card", "12"}},
       "card 12 is not a card: FACILITY,NUMBER as cardmon prints it (0-255,0-65535)"},
      {{{"from", "yesterday"}},
       "from yesterday is not a time: now, -30m, -2h, -7d, 2027-01-01, 2027-01-01T08:30, "
       "2027-01-01T08:30:15, each with Z or +01:00 for another zone than the site's"},
      {{{"to", "2027-02-30"}},
       "to 2027-02-30 is not a time: now, -30m, -2h, -7d, 2027-01-01, 2027-01-01T08:30, "
       "2027-01-01T08:30:15, each with Z or +01:00 for another zone than the site's"},
      {{{"from", "now"}, {"to", "-1h"}}, "from is not before to: nothing is between them"},
      {{{"kind", "gone"}},
       "kind gone is not a kind of event: lost, late, refused, conflict or retired"},
      {{{"limit", "0"}}, "limit 0 is not a count of rows from 1 to 1000"},
      {{{"limit", "1001"}}, "limit 1001 is not a count of rows from 1 to 1000"},
      {{{"after", "-1"}}, "after -1 is not a card's id (a whole number)"},
  };
  for (const auto& c : cases) {
    // A fresh query for each row: a reader kept from one row could make the next row's reader
    // count as given twice.
    ViewQuery q;
    EXPECT_EQ(take(c.pairs, q), c.error) << c.pairs[0].key;
  }
  // A value too long to say is cut, never overruns.
  ViewQuery q;
  const std::string long_name(5000, 'x');
  // Of the 5000 letters the first 80 are quoted, which leaves room in the buffer for the reason
  // after them.
  EXPECT_EQ(take({{"reader", long_name.c_str()}}, q),
            "reader " + long_name.substr(0, 80) +
                " is not a reader's name (1 to 64 letters, digits, '-', '_' or '.')");
}

TEST(ViewSettings, ListensOnLoopbackAloneWithoutTls) {
  const struct {
    const char* listen;
    // Whether the text parses as an address and port. Ports run from 1 to 65535, so 0 and 65536
    // are refused, as is a host name other than localhost.
    bool valid;
    bool loopback;
  } addresses[] = {
      {"127.0.0.1:8088", true, true},    {"127.1.2.3:1", true, true},
      {"localhost:8088", true, true},    {"[::1]:8088", true, true},
      {"0.0.0.0:8088", true, false},     {"[::]:8443", true, false},
      {"192.0.2.7:8088", true, false},   {"[2001:db8::1]:443", true, false},
      {"127.0.0.1", false, false},       {"127.0.0.1:0", false, false},
      {"127.0.0.1:65536", false, false}, {"view.site.example:8088", false, false},
      {"[::1:8088", false, false},       {":8088", false, false},
  };
  for (const auto& a : addresses) {
    sockaddr_storage address;
    bool loopback = false;
    EXPECT_EQ(view_address(a.listen, address, loopback), a.valid) << a.listen;
    // For a refused address only the refusal is checked; the loopback result has no expected
    // value.
    if (a.valid) {
      EXPECT_EQ(loopback, a.loopback) << a.listen;
    }
  }
  const struct {
    std::vector<const char*> words;
    const char* error;  // nullptr: taken
  } lines[] = {
      {{"cards.db"}, nullptr},
      {{"cards.db", "--listen", "0.0.0.0:8443"},
       "0.0.0.0:8443 is not this machine's loopback, and card numbers are personal data: "
       "beyond this machine the view answers only over TLS, to clients with a certificate of "
       "the site's authority (--tls-cert FILE --tls-key FILE --client-ca FILE)"},
      {{"cards.db", "--listen", "0.0.0.0:8443", "--tls-cert", "v.pem", "--tls-key", "v.key"},
       "TLS wants all three: --tls-cert FILE, --tls-key FILE and --client-ca FILE (the site's "
       "authority, whose client certificates alone are answered)"},
      {{"cards.db", "--listen", "0.0.0.0:8443", "--tls-cert", "v.pem", "--tls-key", "v.key",
        "--client-ca", "ca.pem"},
       "TLS wants --client-name NAME, the name of each client it answers: the site's authority "
       "signs the boards' certificates too, and a board's key must not read the site's cards"},
      {{"cards.db", "--listen", "0.0.0.0:8443", "--tls-cert", "v.pem", "--tls-key", "v.key",
        "--client-ca", "ca.pem", "--client-name", "operator"},
       nullptr},
      {{"cards.db", "--client-name", "operator"},
       "--client-name is a TLS client's: give --tls-cert, --tls-key and --client-ca too"},
      {{"cards.db", "--listen"}, "--listen wants a value (cardmon-view --help)"},
      {{"cards.db", "--port", "1"}, "--port is no option of cardmon-view (cardmon-view --help)"},
      {{"--listen", "127.0.0.1:1"},
       "the store comes first: the logbook's file, or its PostgreSQL database (cardmon-view "
       "--help)"},
  };
  for (const auto& l : lines) {
    // The program's name takes argv[0], so a row lists only what follows it.
    std::vector<std::string> words{"cardmon-view"};
    words.insert(words.end(), l.words.begin(), l.words.end());
    std::vector<char*> argv;
    argv.reserve(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
      // These pointers lead into the strings of words, which must not grow or change while argv is
      // in use.
      argv.push_back(words[i].data());
    }
    ViewSettings settings;
    char error[600] = {};
    const bool taken = read_view_settings(static_cast<int>(argv.size()), argv.data(), settings,
                                          error, sizeof error);
    EXPECT_EQ(taken, l.error == nullptr) << words[1];
    if (l.error != nullptr) {
      EXPECT_STREQ(error, l.error);
    }
  }
}

TEST(ViewText, EscapesWhatWouldBeMarkup) {
  // One of each troublesome character: markup signs, both quotes, a backslash, a newline and a
  // control byte.
  const std::string nasty = "a<b>&\"c'\\\n\x01";
  ViewText html;
  text_html(html, nasty.data(), nasty.size());
  EXPECT_EQ(std::string(html.data, html.used), "a&lt;b&gt;&amp;&quot;c&#39;\\\n\x01");
  ViewText json;
  text_json(json, nasty.data(), nasty.size());
  EXPECT_EQ(std::string(json.data, json.used), "\"a\\u003cb>&\\\"c'\\\\\\n\\u0001\"");
  ViewText label;
  text_label(label, nasty.data(), nasty.size());
  // A label escapes only the quote, the backslash and the newline; the control byte passes
  // unchanged.
  EXPECT_EQ(std::string(label.data, label.used), "a<b>&\\\"c'\\\\\\n\x01");
  ViewText number;
  // INT64_MIN is the hard case: its magnitude, 9223372036854775808, is one more than INT64_MAX, so
  // it cannot simply be negated and printed.
  for (std::int64_t n : {std::int64_t{0}, std::int64_t{-12}, INT64_MIN, INT64_MAX}) {
    text_number(number, n);
    text_add(number, " ");
  }
  // Each call appends to the same text, hence all four numbers in one string with a space after
  // the last.
  EXPECT_EQ(std::string(number.data, number.used),
            "0 -12 -9223372036854775808 9223372036854775807 ");
  // Each text is released by hand, after the comparisons have copied what they need.
  for (ViewText* t : {&html, &json, &label, &number}) {
    text_free(*t);
  }
}

}  // namespace
