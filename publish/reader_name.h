// What a reader may be called.
#pragma once

#include <cstddef>

// Letters, digits, '-', '_' and '.', 1 to 64 of them, not "." or "..":
// safe in a topic level, a JSON string, a file name and a user name as it
// stands.
constexpr std::size_t reader_name_max = 64;
bool reader_name_valid(const char* name);
