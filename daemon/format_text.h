// A message into a buffer of the caller's, cut to fit: what the logbook's
// parts say goes to a person, never to the log.
#pragma once

#include <cstddef>

void format_text(char* out, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
