/*
 * Reads a small regular file whole into memory, taking its size first and refusing the result
 * unless exactly that many bytes came.
 */
#include "view/view_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "daemon/format_text.h"
#include "daemon/whole_file.h"

char* view_file_read(const char* path, std::size_t& size, char* error, std::size_t error_size) {
  size = 0;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    format_text(error, error_size, "%s", std::strerror(errno));
    return nullptr;
  }
  struct stat file = {};
  if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || file.st_size > (1 << 20)) {
    format_text(error, error_size, "not a file of at most a MiB");
    close(fd);
    return nullptr;
  }
  std::size_t used = 0;
  char* bytes = file_read_all(fd, static_cast<std::size_t>(file.st_size), used);
  // Kept at once, since close may change errno before the message is made.
  const int failed = errno;
  close(fd);
  if (bytes == nullptr || used != static_cast<std::size_t>(file.st_size)) {
    format_text(error, error_size, "%s", bytes == nullptr ? "no memory" : std::strerror(failed));
    // Also reached with no buffer at all, which free accepts; a part of a file is never handed on.
    std::free(bytes);
    return nullptr;
  }
  bytes[used] = '\0';
  size = used;
  return bytes;
}
