/*
 * Chooses a password file by precedence: a given name is returned without a look at the disk, a
 * credential only if it exists.
 */
#include "daemon/credential.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

const char* credential_file(const char* given, const char* name, const char* (*get)(const char*),
                            char* path, std::size_t path_size) {
  if (given != nullptr && given[0] != '\0') {
    return given;
  }
  const char* directory = get("CREDENTIALS_DIRECTORY");
  if (directory == nullptr || directory[0] == '\0') {
    return nullptr;
  }
  const int n = std::snprintf(path, path_size, "%s/%s", directory, name);
  // A path cut short by the buffer is refused, as it would name another file.
  if (n < 0 || static_cast<std::size_t>(n) >= path_size || access(path, F_OK) != 0) {
    return nullptr;
  }
  return path;
}

const char* environment_get(const char* name) { return std::getenv(name); }
