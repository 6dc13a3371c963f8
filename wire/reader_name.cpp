/*
 * Accepts a name by its length, refuses the two names that mean directories, then checks each byte
 * against plain ASCII ranges, so the locale plays no part.
 */
#include "wire/reader_name.h"

#include <cstring>

bool reader_name_valid(const char* name) {
  const std::size_t n = std::strlen(name);
  if (n == 0 || n > reader_name_max || std::strcmp(name, ".") == 0 ||
      std::strcmp(name, "..") == 0) {
    return false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const char c = name[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) {
      return false;
    }
  }
  return true;
}
