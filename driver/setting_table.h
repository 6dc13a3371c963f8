// Every setting a reader's settings may hold, in one table: the driver's
// (WEXOREADER_*, read by cardmon's driver) and the units' programs'
// (CARDMON_*, read by the units and by cardmon-publish). The driver warns of
// a misspelt name of its own kind; the setup check of either kind.
#pragma once

enum class SettingOwner { driver, units };

struct SettingName {
  const char* name;
  SettingOwner owner;
};

inline constexpr SettingName setting_table[] = {
    {"WEXOREADER_DEVICE", SettingOwner::driver},
    {"WEXOREADER_LINES", SettingOwner::driver},
    {"WEXOREADER_ACTIVE", SettingOwner::driver},
    {"WEXOREADER_FRAME_GAP_MS", SettingOwner::driver},
    {"WEXOREADER_PULSE_US", SettingOwner::driver},
    {"WEXOREADER_INTERVAL_US", SettingOwner::driver},
    {"WEXOREADER_JITTER_US", SettingOwner::driver},
    {"WEXOREADER_TRUE", SettingOwner::driver},
    {"WEXOREADER_TRACE", SettingOwner::driver},
    {"WEXOREADER_NAME", SettingOwner::driver},
    {"CARDMON_CONSUMER", SettingOwner::units},
    {"CARDMON_READER", SettingOwner::units},
    {"CARDMON_SITE", SettingOwner::units},
    {"CARDMON_JOURNAL", SettingOwner::units},
    {"CARDMON_JOURNAL_CARDS", SettingOwner::units},
    {"CARDMON_SITE_PASSWORD_FILE", SettingOwner::units},
};

// The names' common beginning for each owner.
constexpr const char* setting_prefix(SettingOwner owner) {
  return owner == SettingOwner::driver ? "WEXOREADER_" : "CARDMON_";
}
