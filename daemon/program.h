// What every daemon's main does the same way: its --help and --version
// read from its command line and answered on standard output.
#pragma once

#include <cstddef>

// TEXT on standard output, whole; false when it could not be written.
bool write_out(const char* text);
// The status of a --help (USAGE) or --version ("PROGRAM VERSION") asked
// for: 0, or 1 when standard output failed.
int answer_help(const char* usage);
int answer_version(const char* program, const char* version);

// What a command line's first word is: --help or --version alone, an
// operand (the store, a folder: not empty, not an option), or none of
// those.
enum class FirstWord { help, version, operand, none };
FirstWord first_word(int argc, char** argv);

// "PROGRAM: TEXT" on standard error in one write, cut to fit: what a
// command (not a daemon under its unit) says when it has no answer.
void say_line(const char* program, const char* text);
