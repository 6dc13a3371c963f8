// A reader's settings file (/etc/cardmon/NAME.conf), read as systemd's
// EnvironmentFile= reads it: NAME=value lines; blank lines and lines that
// start with # or ; are skipped; blanks around the name and the value are
// dropped; a value in double quotes (with \" and \\ inside) or in single
// quotes is taken without them.
#pragma once

#include <cstdint>

#include "driver/reason.h"

constexpr std::uint32_t conf_entries_max = 64;
constexpr std::uint32_t conf_size_max = 16384;

struct ConfFile {
  std::uint32_t count;
  const char* name[conf_entries_max];
  const char* value[conf_entries_max];
  // The first line that is no NAME=value (systemd skips such a line), or 0.
  std::uint32_t bad_line;
  char text[conf_size_max + 1];  // the names and values, each terminated
};

// The file's bytes, parsed. False when they do not fit (why says so).
bool conf_parse(const char* bytes, std::uint32_t size, ConfFile* conf, Reason& why);
// Reads and parses the file; false with the system's error or the parse's.
bool conf_read(const char* path, ConfFile* conf, Reason& why);
// A reader's settings file's name in /etc/cardmon: NAME.conf, not hidden.
bool conf_file_name(const char* name);

// The value of the last entry of that name, or nullptr.
const char* conf_value(const ConfFile& conf, const char* name);
