// What every daemon's main does the same way: its --help and --version on
// standard output.
#pragma once

#include <cstddef>

// TEXT on standard output, whole; false when it could not be written.
bool write_out(const char* text);
// The status of a --help (USAGE) or --version ("PROGRAM VERSION") asked
// for: 0, or 1 when standard output failed.
int answer_help(const char* usage);
int answer_version(const char* program, const char* version);
