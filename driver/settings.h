// Every setting of the driver, read from the environment in one place:
// which source, where the trace goes, the value returned for true, and for
// the line sources (a GPIO chip, a capture) which two lines, which level is
// active and the frame gap.
#pragma once

#include <cstdint>

#include "driver/wiegand_timing.h"
#include "settings/setting_table.h"

// Longest line name accepted; longer ones cannot name a line anyway.
constexpr std::uint32_t line_name_max = 63;

// One of the two lines: a number (an offset on the chip, a channel in a
// capture) or a name.
struct LineSelector {
  bool numbered;
  std::uint32_t number;
  std::uint32_t length;
  char name[line_name_max + 1];  // NUL-terminated
};

struct LineSettings {
  LineSelector line[2];  // D0, D1
  bool active_high;
  std::uint32_t gap_ms;
  WiegandTiming timing;  // WEXOREADER_PULSE_US, _INTERVAL_US, _JITTER_US
};

// The name a GPIO chip shows as the lines' holder (gpioinfo, a busy
// message): the kernel keeps 31 bytes of it.
constexpr std::uint32_t holder_max = setting("WEXOREADER_NAME").max;

struct Settings {
  const char* device;           // WEXOREADER_DEVICE; nullptr when unset or empty
  const char* trace;            // WEXOREADER_TRACE; nullptr when unset or empty
  char holder[holder_max + 1];  // WEXOREADER_NAME, cut to holder_max; "wexoreader" when unset
  std::uint32_t true_value;
  LineSettings lines;
  // Only the line sources use the line settings, so only they are refused
  // for a bad one: why, or nullptr when they are good.
  const char* lines_refused;
  // The variable a refusal is about (read_settings' or lines_refused), so
  // that its value can be shown as given.
  const char* refused_setting;
};

// Reads them all. False when a setting every source needs is missing or
// malformed; *why then says which. The trace path is read either way, so
// that the refusal can be traced.
bool read_settings(Settings* settings, const char** why);

// Each takes the variable's text, nullptr or empty for the default. False
// when the text is malformed or out of range; *why then says so.
bool parse_true_value(const char* text, std::uint32_t* value, const char** why);
bool parse_lines(const char* text, LineSettings* settings, const char** why);
bool parse_active(const char* text, LineSettings* settings, const char** why);
bool parse_gap(const char* text, LineSettings* settings, const char** why);
// "MIN-MAX" in microseconds, MIN at least 1 and no more than MAX.
bool parse_pulse(const char* text, LineSettings* settings, const char** why);
bool parse_interval(const char* text, LineSettings* settings, const char** why);
// Whole microseconds, 0 to 1000000.
bool parse_jitter(const char* text, LineSettings* settings, const char** why);
// Never refused: a longer name is cut, as the kernel would.
void parse_holder(const char* text, char holder[holder_max + 1]);

// An environment entry ("NAME=value") whose name looks like one of OWNER's
// (its prefix, WEXOREADER_ or CARDMON_, in any case) but is none of them:
// true, and *likely is the setting it most likely means (a letter or three
// off, or another case), or nullptr when none is near. False for the
// settings of the table (in any case where the system's names ignore it)
// and other names.
bool unknown_setting(const char* entry, SettingOwner owner, bool ignore_case, const char** likely);

// True when the selector names the line given by number or name.
bool selects(const LineSelector& selector, std::uint32_t number, const char* name,
             std::uint32_t length);
