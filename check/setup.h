// The setup a unit needs to read cards, checked as cardmon and its driver
// would meet it: the settings, the consumer and the bridge, the device, the
// lines, and no other reader's instance on them. Each check adds its
// findings to the report, one line each, with the fix.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "check/report.h"
#include "driver/gpio_request.h"
#include "driver/settings.h"

// The system's error number, as the driver's texts take it.
inline std::uint32_t last_error() { return static_cast<std::uint32_t>(errno); }

// A value a person may have typed with a blank in it.
inline bool has_blank(const char* text) { return std::strpbrk(text, " \t") != nullptr; }

enum class DeviceKind { none, gpio_chip, terminal, fifo };

struct Setup {
  // Given.
  const char* where;       // where the settings are written, for the fixes
  const char* instances;   // the folder of the instances' settings files
  const char* units;       // the folder of the units' drop-ins (/etc/systemd/system)
  const char* own_file;    // this instance's file name in it, or nullptr
  bool consumer_required;  // a unit runs one: CARDMON_CONSUMER must be set
  const char* bridge;      // the pseudo-terminal bridge the units run
  // Found.
  Settings settings;
  bool settings_good;
  int device;  // open, or -1
  DeviceKind kind;
  dev_t device_id;  // the device number, or the file's inode
  ino_t inode;
  GpioChipInfo chip;
  GpioLineInfo line[2];
  bool lines_found;
};

// The settings' names and values, and the trace's file.
void check_settings(Report& report, Setup& setup);
// The consumer (CARDMON_CONSUMER) and the bridge: there, and executable.
void check_programs(Report& report, const Setup& setup);
// True when the device is not there (yet); no finding is added.
bool device_missing(const Setup& setup);
// True when the device refuses to be opened for want of permission, as a
// device just plugged in does until udev has given it its group.
bool device_refused(const Setup& setup);
// Opens the device and checks its kind and permissions, and for a chip the
// lines: there by name, free.
void check_device(Report& report, Setup& setup);
// No other instance's file names this device (and for a chip, these lines).
void check_instances(Report& report, const Setup& setup);
// What was found sound, in one line.
void report_sound(const Setup& setup);
// Closes the device.
void release_device(Setup& setup);
