// Texts for a person: why a source could not be opened or why it ended,
// what was opened. Every text the driver makes goes through the one
// formatter here into a fixed buffer: a text that does not fit is cut
// short, which is harmless for a line a person reads and keeps memory
// bounded.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct Reason {
  char text[512];
};

// printf-style, so that the compiler checks every format. format_text
// gives the length written, without the terminator.
std::uint32_t format_text(char* text, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void set_reason(Reason& reason, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The formatter beneath both: the length written, without the terminator.
std::uint32_t format_list(char* text, std::size_t size, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));
