// Every setting of a reader, in one table: the driver's (WEXOREADER_*, read
// by cardmon's driver) and the units' programs' (CARDMON_*, read by the
// units, by cardmon-publish and by the setup check). Each with its kind,
// range, default and unit as the manual pages give them (a test holds the
// pages to it), and a line of what it is. The parsers take their bounds and
// defaults from here; the driver warns of a misspelt name of its own kind,
// the setup check of either kind.
#pragma once

#include <cstdint>

enum class SettingOwner { driver, units };

enum class SettingKind {
  path,    // a file, device or folder
  lines,   // two line selectors, D0 first
  choice,  // one of the words of RANGE
  number,  // whole, from MIN to MAX
  window,  // MIN-MAX, each from MIN to MAX
  name,    // a name as it stands
  command  // a program and its arguments
};

struct Setting {
  const char* name;
  SettingOwner owner;
  SettingKind kind;
  std::uint64_t min;  // a number's or a window's ends' bounds
  std::uint64_t max;
  const char* range;          // as the pages say it ("1 to 1000"); nullptr: any
  const char* default_text;   // as the pages say it ("25"); nullptr: none
  std::uint64_t default_min;  // a number's default, a window's lower end
  std::uint64_t default_max;  // a window's upper end
  const char* unit;           // "ms", "us", "cards"; "" none
  const char* doc;
};

inline constexpr Setting setting_table[] = {
    {"WEXOREADER_DEVICE", SettingOwner::driver, SettingKind::path, 0, 0, nullptr, nullptr, 0, 0, "",
     "the source: a GPIO chip, a capture or a file of frame lines"},
    {"WEXOREADER_LINES", SettingOwner::driver, SettingKind::lines, 0, 0, nullptr, "D0,D1", 0, 0, "",
     "the two lines, D0 first: offsets or names"},
    {"WEXOREADER_ACTIVE", SettingOwner::driver, SettingKind::choice, 0, 0, "low or high", "low", 0,
     0, "", "the level of a line's pulse"},
    {"WEXOREADER_FRAME_GAP_MS", SettingOwner::driver, SettingKind::number, 1, 1000, "1 to 1000",
     "25", 25, 0, "ms", "a frame ends when no bit has started for this long"},
    {"WEXOREADER_PULSE_US", SettingOwner::driver, SettingKind::window, 1, 1000000, "1 to 1000000",
     "5-500", 5, 500, "us", "the pulse widths a reader sends"},
    {"WEXOREADER_INTERVAL_US", SettingOwner::driver, SettingKind::window, 1, 1000000,
     "1 to 1000000", "150-25000", 150, 25000, "us", "how far apart a reader's bits start"},
    {"WEXOREADER_JITTER_US", SettingOwner::driver, SettingKind::number, 0, 1000000, "0 to 1000000",
     "500", 500, 0, "us", "how far a frame's intervals may vary"},
    {"WEXOREADER_TRUE", SettingOwner::driver, SettingKind::number, 1, 0xFFFFFFFFU, nullptr, "1", 1,
     0, "", "the non-zero value the driver returns for true"},
    {"WEXOREADER_TRACE", SettingOwner::driver, SettingKind::path, 0, 0, nullptr, nullptr, 0, 0, "",
     "a file the driver appends a line to per call, drop and hint"},
    {"WEXOREADER_NAME", SettingOwner::driver, SettingKind::name, 0, 31, nullptr, "wexoreader", 0, 0,
     "", "the name the lines are requested under"},
    {"CARDMON_CONSUMER", SettingOwner::units, SettingKind::command, 0, 0, nullptr, nullptr, 0, 0,
     "", "the program that reads the reader's card lines"},
    {"CARDMON_READER", SettingOwner::units, SettingKind::name, 1, 64, "1 to 64", nullptr, 0, 0, "",
     "the reader's name on the site's broker"},
    {"CARDMON_SITE", SettingOwner::units, SettingKind::path, 0, 107, nullptr,
     "/run/cardmon-site/site.sock", 0, 0, "", "the site's Unix socket"},
    {"CARDMON_JOURNAL", SettingOwner::units, SettingKind::path, 0, 3999, nullptr, nullptr, 0, 0, "",
     "the journal's folder"},
    {"CARDMON_JOURNAL_CARDS", SettingOwner::units, SettingKind::number, 1, 10000000,
     "1 to 10000000", "100000", 100000, 0, "cards", "the cards the journal keeps at most"},
    {"CARDMON_SITE_PASSWORD_FILE", SettingOwner::units, SettingKind::path, 0, 4095, nullptr,
     nullptr, 0, 0, "", "a file with the reader's password at the site"},
};

// The names' common beginning for each owner.
constexpr const char* setting_prefix(SettingOwner owner) {
  return owner == SettingOwner::driver ? "WEXOREADER_" : "CARDMON_";
}

namespace setting_detail {
constexpr bool same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}
}  // namespace setting_detail

// The entry of NAME, at compile time: a name not in the table does not
// compile.
consteval const Setting& setting(const char* name) {
  for (const Setting& s : setting_table) {
    if (setting_detail::same(s.name, name)) {
      return s;
    }
  }
  // No such setting: reading past the table is no constant, so the build
  // stops here.
  // cppcheck-suppress arrayIndexOutOfBounds
  return setting_table[sizeof setting_table / sizeof setting_table[0]];
}
