// What a reader may be called.
#pragma once

#include "wire/limits.h"

// Letters, digits, '-', '_' and '.', 1 to 64 of them, not "." or "..":
// safe in a topic level, a JSON string, a file name and a user name as it
// stands.
bool reader_name_valid(const char* name);
