#include "daemon/password_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool password_file_read(const char* path, const char* whose, char (&password)[1024], char* error,
                        std::size_t error_size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    (void)std::snprintf(error, error_size, "cannot read %s password from %s: %s", whose, path,
                        std::strerror(errno));
    return false;
  }
  std::size_t used = 0;
  for (;;) {
    const ssize_t n = read(fd, password + used, sizeof password - 1 - used);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      (void)std::snprintf(error, error_size, "cannot read %s password from %s: %s", whose, path,
                          std::strerror(errno));
      close(fd);
      return false;
    }
    if (n == 0) {
      break;
    }
    used += static_cast<std::size_t>(n);
    // One byte short of the buffer: the file may go on, and a password cut
    // short would fail at the broker as a wrong one.
    if (used == sizeof password - 1) {
      (void)std::snprintf(error, error_size, "%s password in %s is longer than %zu bytes", whose,
                          path, sizeof password - 2);
      close(fd);
      return false;
    }
  }
  close(fd);
  while (used > 0 && (password[used - 1] == '\n' || password[used - 1] == '\r')) {
    --used;
  }
  password[used] = '\0';
  if (used == 0 || std::memchr(password, '\0', used) != nullptr) {
    (void)std::snprintf(error, error_size, "%s password file %s is empty or not text", whose, path);
    return false;
  }
  return true;
}
