// The library's diagnostics (trace reasons, open refusals) are formatted
// into fixed buffers: a message that does not fit is cut short, which is
// harmless for a line a person reads and keeps memory bounded.
#pragma once

#include <cstddef>

void message(char* text, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
