// The settings' own rules that the whole-program runs cannot show on every
// system: the holder's name the kernel keeps, and which names are ours in a
// case-blind environment.
#include <gtest/gtest.h>

#include <string>

#include "driver/settings.h"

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
