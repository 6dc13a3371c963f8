// The settings' own rules that the whole-program runs cannot show on every
// system: the holder's name the kernel keeps, and which names are ours in a
// case-blind environment.
#include <gtest/gtest.h>

#include <string>

#include "driver/settings.h"
#include "driver/wiegand_timing.h"
#include "settings/setting_table.h"

namespace {

// A reader's timing window: MIN-MAX whole microseconds; unset or empty is
// the default one.
TEST(Settings, TheTimingWindowIsARangeOfWholeMicroseconds) {
  // Bounds are written in microseconds and kept in nanoseconds, so "5-3000" gives 5000 and
  // 3000000. Leading zeros are read as decimal: "0010" is 10. Equal bounds are a valid range, but
  // a zero lower bound, a reversed pair, a unit or a space is not.
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t min_ns;  // when ok
    std::uint64_t max_ns;
  };
  for (const Case& c :
       {Case{nullptr, true, 5000, 500000}, Case{"", true, 5000, 500000},
        Case{"5-3000", true, 5000, 3000000}, Case{"1-1", true, 1000, 1000},
        Case{"0010-1000000", true, 10000, 1000000000}, Case{"0-10", false, 0, 0},
        Case{"10-5", false, 0, 0}, Case{"10", false, 0, 0}, Case{"10-", false, 0, 0},
        Case{"-10", false, 0, 0}, Case{"5 -10", false, 0, 0}, Case{"5-10us", false, 0, 0},
        Case{"5-1000001", false, 0, 0}, Case{"5-10-20", false, 0, 0}}) {
    // Fresh for each row, so an accepted row cannot pass on values left by the row before it.
    LineSettings s = {};
    const char* why = nullptr;
    EXPECT_EQ(parse_pulse(c.text, &s, &why), c.ok) << (c.text != nullptr ? c.text : "unset");
    if (c.ok) {
      EXPECT_EQ(s.timing.pulse_min, c.min_ns);
      EXPECT_EQ(s.timing.pulse_max, c.max_ns);
    } else {
      // One message serves for every refused form, so it has to state the whole rule and its
      // limits.
      EXPECT_STREQ(why,
                   "WEXOREADER_PULSE_US must be MIN-MAX, whole microseconds from 1 to 1000000");
    }
  }
  LineSettings s = {};
  const char* why = nullptr;
  ASSERT_TRUE(parse_interval(nullptr, &s, &why));
  // The default interval is 150 to 25000 microseconds; the refused text below is that same pair
  // reversed.
  EXPECT_EQ(s.timing.interval_min, 150000U);
  EXPECT_EQ(s.timing.interval_max, 25000000U);
  EXPECT_FALSE(parse_interval("25000-150", &s, &why));
  EXPECT_STREQ(why, "WEXOREADER_INTERVAL_US must be MIN-MAX, whole microseconds from 1 to 1000000");
  ASSERT_TRUE(parse_jitter(nullptr, &s, &why));
  EXPECT_EQ(s.timing.jitter, 500000U);
  // Zero is a valid jitter, though it is refused as the lower bound of a pulse.
  ASSERT_TRUE(parse_jitter("0", &s, &why));
  EXPECT_EQ(s.timing.jitter, 0U);
  for (const char* bad : {"-1", "1000001", "5ms", " 5"}) {
    EXPECT_FALSE(parse_jitter(bad, &s, &why)) << bad;
  }
  // This sees the message of the loop's last refusal, " 5".
  EXPECT_STREQ(why, "WEXOREADER_JITTER_US must be whole microseconds from 0 to 1000000");
}

TEST(Settings, TheHolderNameIsTheDefaultOrCutWhereTheKernelCutsIt) {
  struct Case {
    const char* given;
    std::string kept;
  };
  // 48 letters: 8 of prefix and 40 of filler. The expected name is its first holder_max letters,
  // so the row follows the constant if that changes.
  const std::string long_name = "cardmon@" + std::string(40, 'x');
  for (const Case& c :
       {Case{nullptr, "wexoreader"}, Case{"", "wexoreader"}, Case{"cardmon@door1", "cardmon@door1"},
        Case{long_name.c_str(), long_name.substr(0, holder_max)}}) {
    // One byte more than the longest name, for the closing NUL.
    char holder[holder_max + 1];
    parse_holder(c.given, holder);
    EXPECT_EQ(holder, c.kept) << (c.given == nullptr ? "unset" : c.given);
  }
}

TEST(Settings, AnotherCaseIsOurSettingOnlyWhereNamesIgnoreCase) {
  // The tests read this only after a call that returned true, when it names the setting probably
  // meant.
  const char* likely = nullptr;
  EXPECT_TRUE(
      unknown_setting("wexoreader_lines=GPIO17,GPIO27", SettingOwner::driver, false, &likely));
  EXPECT_STREQ(likely, "WEXOREADER_LINES");
  // With the fourth argument true, names ignore case, so the lower-case name is the setting itself
  // and not an unknown one.
  EXPECT_FALSE(
      unknown_setting("wexoreader_lines=GPIO17,GPIO27", SettingOwner::driver, true, &likely));
  EXPECT_FALSE(
      unknown_setting("WEXOREADER_LINES=GPIO17,GPIO27", SettingOwner::driver, false, &likely));
  EXPECT_FALSE(unknown_setting("PATH=/usr/bin", SettingOwner::driver, false, &likely));
  // The units' names are theirs: the driver says nothing of them.
  EXPECT_FALSE(unknown_setting("CARDMON_JOURNAL_CRADS=5", SettingOwner::driver, false, &likely));
  // Two letters swapped are near enough to the real name for a suggestion, but only when the
  // units' names are the ones asked about.
  EXPECT_TRUE(unknown_setting("CARDMON_JOURNAL_CRADS=5", SettingOwner::units, false, &likely));
  EXPECT_STREQ(likely, "CARDMON_JOURNAL_CARDS");
  EXPECT_FALSE(unknown_setting("CARDMON_READER=door1", SettingOwner::units, false, &likely));
  EXPECT_FALSE(unknown_setting("WEXOREADER_LINES=1,2", SettingOwner::units, false, &likely));
}

}  // namespace

namespace {

// The table's defaults are what an unset setting gives, and each refusal
// says the table's range: the code, the table and the pages cannot drift.
TEST(SettingTable, DefaultsAndRangesAreTheParsersOwn) {
  LineSettings lines = {};
  const char* why = nullptr;
  ASSERT_TRUE(parse_gap(nullptr, &lines, &why));
  ASSERT_TRUE(parse_pulse(nullptr, &lines, &why));
  ASSERT_TRUE(parse_interval(nullptr, &lines, &why));
  ASSERT_TRUE(parse_jitter(nullptr, &lines, &why));
  ASSERT_TRUE(parse_lines(nullptr, &lines, &why));
  ASSERT_TRUE(parse_active(nullptr, &lines, &why));
  EXPECT_EQ(std::to_string(lines.gap_ms), setting("WEXOREADER_FRAME_GAP_MS").default_text);
  EXPECT_EQ(std::to_string(lines.timing.pulse_min / 1000) + "-" +
                std::to_string(lines.timing.pulse_max / 1000),
            setting("WEXOREADER_PULSE_US").default_text);
  EXPECT_EQ(std::to_string(lines.timing.interval_min / 1000) + "-" +
                std::to_string(lines.timing.interval_max / 1000),
            setting("WEXOREADER_INTERVAL_US").default_text);
  EXPECT_EQ(std::to_string(lines.timing.jitter / 1000),
            setting("WEXOREADER_JITTER_US").default_text);
  // The reader's window the decoder documents is the table's default.
  EXPECT_EQ(lines.timing.pulse_min, wiegand_reader_timing.pulse_min);
  EXPECT_EQ(lines.timing.pulse_max, wiegand_reader_timing.pulse_max);
  EXPECT_EQ(lines.timing.interval_min, wiegand_reader_timing.interval_min);
  EXPECT_EQ(lines.timing.interval_max, wiegand_reader_timing.interval_max);
  EXPECT_EQ(lines.timing.jitter, wiegand_reader_timing.jitter);
  EXPECT_STREQ(lines.line[0].name, "D0");
  EXPECT_STREQ(lines.line[1].name, "D1");
  EXPECT_FALSE(lines.active_high);
  std::uint32_t true_value = 0;
  ASSERT_TRUE(parse_true_value(nullptr, &true_value, &why));
  EXPECT_EQ(std::to_string(true_value), setting("WEXOREADER_TRUE").default_text);
  char holder[holder_max + 1];
  parse_holder(nullptr, holder);
  EXPECT_STREQ(holder, setting("WEXOREADER_NAME").default_text);
  EXPECT_EQ(holder_max, setting("WEXOREADER_NAME").max);

  // Just past each bound is refused, with the range in the refusal; the
  // bounds themselves are taken.
  struct Bound {
    const char* name;
    bool (*parse)(const char*, LineSettings*, const char**);
    const char* low;  // the lowest taken, then one below (nullptr: none below)
    const char* below;
    const char* high;
    const char* above;
  };
  const Bound bounds[] = {
      {"WEXOREADER_FRAME_GAP_MS", parse_gap, "1", "0", "1000", "1001"},
      {"WEXOREADER_PULSE_US", parse_pulse, "1-1", "0-1", "1-1000000", "1-1000001"},
      {"WEXOREADER_INTERVAL_US", parse_interval, "1-1", "0-1", "1-1000000", "1-1000001"},
      {"WEXOREADER_JITTER_US", parse_jitter, "0", nullptr, "1000000", "1000001"},
  };
  for (const Bound& b : bounds) {
    const Setting* entry = nullptr;
    for (const Setting& s : setting_table) {
      if (std::string(s.name) == b.name) {
        entry = &s;
      }
    }
    ASSERT_NE(entry, nullptr) << b.name;
    for (const char* taken : {b.low, b.high}) {
      EXPECT_TRUE(b.parse(taken, &lines, &why)) << b.name << "=" << taken;
    }
    for (const char* refused : {b.below, b.above}) {
      if (refused == nullptr) {
        continue;
      }
      why = nullptr;
      ASSERT_FALSE(b.parse(refused, &lines, &why)) << b.name << "=" << refused;
      EXPECT_NE(std::string(why).find(b.name), std::string::npos) << why;
      EXPECT_NE(std::string(why).find(entry->range), std::string::npos) << why;
    }
  }
}

}  // namespace
