// The wire format: what a board writes is byte for byte the documented
// object, what a site reads back is every field the board wrote, and
// anything a board would not write is refused with what is wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>

#include "tests/board_payloads.h"
#include "wire/card_event.h"
#include "wire/card_message.h"
#include "wire/limits.h"
#include "wire/payload.h"
#include "wire/reader_name.h"
#include "wire/status_event.h"
#include "wire/status_message.h"
#include "wire/topic.h"
#include "wire/utc_time.h"

namespace {

const char* verdict(const std::string& payload) {
  CardMessage message = {};
  const char* wrong = read_card_message(payload.data(), payload.size(), message);
  return wrong == nullptr ? "card" : wrong;
}

const char* status_verdict(const std::string& payload) {
  StatusMessage status = {};
  const char* wrong = read_status_message(payload.data(), payload.size(), status);
  return wrong == nullptr ? "status" : wrong;
}

TEST(CardPayload, IsTheDocumentedObjectByteForByte) {
  const char* id = "5f0c9a2be41d4c7e8a1f3b6d9c2e7a40";
  char payload[card_payload_size];
  const CardEvent event = {42, 1798065601123, 123, 12345, true};
  const std::size_t n = card_payload("door1", id, event, payload);
  EXPECT_EQ(std::string(payload, n),
            R"({"reader":"door1","journal":"5f0c9a2be41d4c7e8a1f3b6d9c2e7a40","seq":42,)"
            R"("facility":123,"card":12345,"time":"2026-12-23T22:40:01.123Z","time_synced":true})");
  // The longest name and numbers fit; a card read before the clock was set
  // says so.
  const std::string longest(reader_name_max, 'x');
  const CardEvent big = {(std::uint64_t{1} << 53) - 1, 253402300799999, 255, 65535, false};
  const std::size_t m = card_payload(longest.c_str(), id, big, payload);
  EXPECT_EQ(
      std::string(payload, m),
      "{\"reader\":\"" + longest +
          R"(","journal":"5f0c9a2be41d4c7e8a1f3b6d9c2e7a40","seq":9007199254740991,)"
          R"("facility":255,"card":65535,"time":"9999-12-31T23:59:59.999Z","time_synced":false})");
}

TEST(StatusPayload, IsOneJsonObjectWhateverTheLineHolds) {
  const char* id = "5f0c9a2be41d4c7e8a1f3b6d9c2e7a40";
  const StatusEvent event = {41, 1798065601123, true, 0, 0, false};
  const std::pair<std::string, const char*> cases[] = {
      {"online", "online"},
      {"Communication error. Device is probably disconnected.",
       "Communication error. Device is probably disconnected."},
      {"a \"quoted\" \\ back", R"(a \"quoted\" \\ back)"},
      {std::string("tab\there\x01\x7f", 10), R"(tab\u0009here\u0001\u007f)"},
      {"t\xc3\xbcr", "t??r"},  // cardmon writes ASCII: other bytes are no text
      {"", ""},
  };
  for (const auto& [line, shown] : cases) {
    char payload[status_payload_size];
    const std::size_t n = status_payload("door1", id, line.data(), line.size(), event, payload);
    EXPECT_EQ(std::string(payload, n),
              std::string(
                  R"({"reader":"door1","journal":"5f0c9a2be41d4c7e8a1f3b6d9c2e7a40","status":")") +
                  shown + R"(","after":41,"time":"2026-12-23T22:40:01.123Z","time_synced":true})")
        << line;
  }
  // On a link: its number and the status's place there, or the will.
  const struct {
    StatusEvent event;
    const char* fields;
  } linked[] = {
      {{41, 1798065601123, true, 7, 2, false}, R"("after":41,"link":7,"said":2,"time")"},
      {{41, 1798065601123, true, 7, 0, true}, R"("after":41,"link":7,"will":true,"time")"},
  };
  for (const auto& c : linked) {
    char payload[status_payload_size];
    const std::size_t n = status_payload("door1", id, "online", 6, c.event, payload);
    EXPECT_NE(std::string(payload, n).find(c.fields), std::string::npos) << payload;
  }
  // The longest line, all of it to be escaped, fits, with the longest name
  // and every number at its largest.
  const std::string worst(status_text_max + 10, '\x01');
  const std::string longest(reader_name_max, 'r');
  char payload[status_payload_size];
  const std::size_t n = status_payload(
      longest.c_str(), id, worst.data(), worst.size(),
      StatusEvent{seq_max, 253402300799999, false, seq_max, seq_max, false}, payload);
  EXPECT_EQ(n, std::strlen(payload));
  EXPECT_NE(
      std::string(payload).find(
          R"(\u0001","after":9007199254740991,"link":9007199254740991,"said":9007199254740991,)"),
      std::string::npos);
  EXPECT_LT(n, status_payload_size);
  std::size_t escapes = 0;  // cut at the longest line
  for (std::size_t at = 0; (at = std::string(payload).find("\\u0001", at)) != std::string::npos;
       ++at) {
    ++escapes;
  }
  EXPECT_EQ(escapes, status_text_max);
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

TEST(CardMessage, WhatABoardWritesIsReadBack) {
  // The publisher's own payloads, at the edges of every field.
  struct Case {
    const char* reader;
    std::uint64_t seq;
    unsigned facility, number;
    std::int64_t time_ms;
    bool synced;
  };
  const Case cases[] = {
      {"door1", 1, 0, 0, 0, false},
      {"a", seq_max, 255, 65535, 253402300799999, true},  // 9999-12-31T23:59:59.999Z
      {"Door_2.east-wing", 42, 123, 12345, 1798156801123, true},
      {"x123456789012345678901234567890123456789012345678901234567890123", 7, 1, 1, 951782400000,
       true},  // 64 letters; 2000-02-29
  };
  for (const Case& c : cases) {
    CardEvent event = {};
    event.seq = c.seq;
    event.facility = c.facility;
    event.card = c.number;
    event.time_ms = c.time_ms;
    event.synced = c.synced;
    char payload[card_payload_size];
    const std::size_t n = card_payload(c.reader, j2, event, payload);
    CardMessage message = {};
    ASSERT_EQ(read_card_message(payload, n, message), nullptr) << payload;
    EXPECT_STREQ(message.reader, c.reader);
    EXPECT_STREQ(message.journal, j2);
    EXPECT_EQ(message.seq, c.seq);
    EXPECT_EQ(message.facility, c.facility);
    EXPECT_EQ(message.card, c.number);
    EXPECT_EQ(message.time_synced, c.synced);
    EXPECT_LE(n, card_message_max);
  }
}

TEST(CardMessage, AnythingElseIsRefusedWithWhatIsWrong) {
  struct Case {
    std::string payload;
    const char* why;
  };
  const std::string ok = card("2");
  const Case cases[] = {
      {ok, "card"},
      {"", "not one JSON object of a card's fields, as a board writes them"},
      {"hello", "not one JSON object of a card's fields, as a board writes them"},
      {" " + ok, "not one JSON object of a card's fields, as a board writes them"},
      {ok + "\n" + card("3"), "more after the card's fields"},
      {ok + " ", "more after the card's fields"},
      {ok.substr(0, ok.size() - 1) + ",\"extra\":1}", "its time_synced"},
      {ok.substr(0, ok.size() - 1), "its time_synced"},
      {card("010"), "its seq"},
      {card("09"), "its seq"},
      {card("0"), "its seq"},
      {card("-1"), "its seq"},
      {card("1.0"), "its seq"},
      {card("9007199254740992"), "its seq"},  // 2^53: not exact as a JSON number
      {card("18446744073709551616"), "its seq"},
      {card("1234567890123456789"), "its seq"},
      {card("\"2\""), "its seq"},
      {card("2", "256"), "its facility"},
      {card("2", "01"), "its facility"},
      {card("2", "1", "2026-02-29T00:00:00.000Z"), "its time"},
      {card("2", "1", "2026-12-24T24:00:00.000Z"), "its time"},
      {card("2", "1", "2026-12-24T00:00:00Z"), "its time"},
      {card("2", "1", "2026-12-24 00:00:00.000Z"), "its time"},
      {card("2", "1", "2026-12-24T00:00:00.000Z", "door/2"), "its reader"},
      {card("2", "1", "2026-12-24T00:00:00.000Z", ".."), "its reader"},
      {card("2", "1", "2026-12-24T00:00:00.000Z", ""), "its reader"},
      {card("2", "1", "2026-12-24T00:00:00.000Z", "door\\u0031"), "its reader"},
      {card("2", "1", "2026-12-24T00:00:00.000Z", std::string(65, 'a')), "its reader"},
      {std::string(card_message_max + 1, 'x'), "larger than any card"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(verdict(c.payload), c.why) << c.payload;
  }
  std::string journal = ok;
  journal.replace(journal.find(j1), 1, "A");  // upper-case hex is not a board's
  EXPECT_STREQ(verdict(journal), "its journal");
  std::string nul = ok;
  nul[ok.find("door1") + 2] = '\0';
  EXPECT_STREQ(verdict(nul), "its reader");
}

TEST(StatusMessage, WhatABoardWritesIsReadBack) {
  // Every byte cardmon's line may hold: quotes, backslashes, controls, DEL,
  // bytes above ASCII (the board writes '?'), and the longest line.
  std::string every;
  for (int c = 1; c < 256; ++c) {
    every += static_cast<char>(c);
  }
  const std::string linked =
      board_status("online", {.after = 41, .time_ms = 1798092935123, .link = 7, .said = 2});
  const std::string will =
      board_status("offline", {.after = 41, .time_ms = 1798092935123, .link = 7, .will = true});
  for (const auto& [payload, link, said, is_will] :
       {std::tuple{linked, 7U, 2U, false}, std::tuple{will, 7U, 0U, true},
        std::tuple{board_status("online", 41, 1798092935123), 0U, 0U, false}}) {
    StatusMessage status = {};
    ASSERT_EQ(read_status_message(payload.data(), payload.size(), status), nullptr) << payload;
    EXPECT_EQ(status.link, link) << payload;
    EXPECT_EQ(status.said, said) << payload;
    EXPECT_EQ(status.will, is_will) << payload;
  }
  const std::string texts[] = {"online", "offline",
                               "Communication error. Device is probably disconnected.", every,
                               std::string(1023, '"')};
  for (const std::string& text : texts) {
    const std::string payload = board_status(text.c_str(), 41, 1798092935123);
    StatusMessage status = {};
    ASSERT_EQ(read_status_message(payload.data(), payload.size(), status), nullptr) << payload;
    EXPECT_STREQ(status.reader, "door1");
    EXPECT_STREQ(status.journal, j1);
    EXPECT_EQ(status.after, 41U);
    EXPECT_STREQ(status.time, "2026-12-24T06:15:35.123Z");
    EXPECT_TRUE(payload.find(std::string(status.text, status.text_length)) != std::string::npos);
  }
}

TEST(StatusMessage, AnythingElseIsRefusedWithWhatIsWrong) {
  const std::string good = board_status("online", 41, 1798092935123);
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::pair<std::string, const char*> cases[] = {
      {good, "status"},
      {with("\"online\"", "\"\""), "its status"},
      {with("online", "on\nline"), "its status"},
      {with("online", "on\\nline"), "its status"},
      {with("online", "on\\u0041line"), "its status"},
      {with("online", std::string(1024, 'x')), "its status"},
      {with("online", "caf\xc3\xa9"), "its status"},
      {with("\"after\":41", "\"after\":041"), "its after"},
      {with("\"after\":41", "\"after\":9007199254740992"), "its after"},
      {with("\"after\":41", "\"after\":41,\"link\":0,\"said\":1"), "its link"},
      {with("\"after\":41", "\"after\":41,\"link\":07,\"said\":1"), "its link"},
      {with("\"after\":41", "\"after\":41,\"link\":7"), "its said"},
      {with("\"after\":41", "\"after\":41,\"link\":7,\"said\":0"), "its said"},
      {with("\"after\":41", "\"after\":41,\"link\":7,\"will\":false"), "its said"},
      {with("\"after\":41", "\"after\":41,\"said\":1"), "its after"},
      {with("\"reader\":\"door1\"", "\"reader\":\"door/1\""), "its reader"},
      {with("2026-12-24", "2026-02-30"), "its time"},
      {good + " ", "more after the status's fields"},
      {"[]", "not one JSON object of a status's fields, as a board writes them"},
  };
  for (const auto& [payload, why] : cases) {
    EXPECT_STREQ(status_verdict(payload), why) << payload;
  }
}

TEST(Topic, AReadersTopicsAreBuiltAndReadBackAndNothingElseNamesOne) {
  const std::string longest(reader_name_max, 'x');
  for (const char* reader : {"door1", "Door-2_a.b", longest.c_str()}) {
    for (const TopicKind kind : {TopicKind::card, TopicKind::status}) {
      char topic[topic_size];
      topic_text(reader, kind, topic);
      EXPECT_EQ(std::string(topic),
                std::string("cardmon/") + reader + (kind == TopicKind::card ? "/card" : "/status"));
      char back[reader_name_max + 1] = {};
      TopicKind read = kind == TopicKind::card ? TopicKind::status : TopicKind::card;
      ASSERT_TRUE(topic_read(topic, back, read)) << topic;
      EXPECT_STREQ(back, reader);
      EXPECT_EQ(read, kind) << topic;
    }
  }
  EXPECT_STREQ(topic_filter(TopicKind::card), "cardmon/+/card");
  EXPECT_STREQ(topic_filter(TopicKind::status), "cardmon/+/status");
  const std::string too_long = "cardmon/" + std::string(reader_name_max + 1, 'x') + "/card";
  for (const char* topic :
       {"", "cardmon/", "cardmon//card", "cardmon/card", "cardmon/status", "cardmon/door1",
        "cardmon/door1/cards", "cardmon/door1/card/", "cardmon/a/b/card", "cardmon/../card",
        "cardmon/./status", "cardmon/+/card", "Cardmon/door1/card", "other/door1/card",
        "cardmon/door 1/card", too_long.c_str()}) {
    char reader[reader_name_max + 1] = {};
    TopicKind kind = TopicKind::card;
    EXPECT_FALSE(topic_read(topic, reader, kind)) << topic;
  }
}

}  // namespace
