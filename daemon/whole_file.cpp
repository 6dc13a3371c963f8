#include "daemon/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemon/format_text.h"

namespace {

bool failed_to(char* error, std::size_t error_size, const char* what, const char* path,
               int number) {
  format_text(error, error_size, "cannot %s %s: %s", what, path, std::strerror(number));
  return false;
}

}  // namespace

int file_replace_begin(const char* path, mode_t mode, char* temporary, std::size_t temporary_size,
                       char* error, std::size_t error_size) {
  format_text(temporary, temporary_size, "%s.new", path);
  // A leftover of a crash goes first: made anew, never through a link
  // someone left in the folder.
  if (unlink(temporary) != 0 && errno != ENOENT) {
    const int number = errno;
    failed_to(error, error_size, "remove", temporary, number);
    errno = number;
    return -1;
  }
  const int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    const int number = errno;
    failed_to(error, error_size, "write", temporary, number);
    errno = number;
  }
  return fd;
}

bool file_replace_end(int fd, bool failed, int& error_number, const char* temporary,
                      const char* path, char* error, std::size_t error_size) {
  if (!failed && fsync(fd) != 0) {
    failed = true;
    error_number = errno;
  }
  close(fd);
  if (failed) {
    unlink(temporary);
    return failed_to(error, error_size, "write", temporary, error_number);
  }
  if (rename(temporary, path) != 0) {
    error_number = errno;
    unlink(temporary);
    return failed_to(error, error_size, "replace", path, error_number);
  }
  // The rename itself on the disk.
  char folder[4200];
  format_text(folder, sizeof folder, "%s", path);
  char* slash = std::strrchr(folder, '/');
  if (slash == nullptr) {
    format_text(folder, sizeof folder, ".");
  } else if (slash == folder) {
    folder[1] = '\0';
  } else {
    *slash = '\0';
  }
  const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fsync(dir) != 0) {
    error_number = errno;
    if (dir >= 0) {
      close(dir);
    }
    return failed_to(error, error_size, "flush", folder, error_number);
  }
  close(dir);
  return true;
}

int file_open_regular(const char* path, std::size_t max, std::size_t& size, int& error_number) {
  // Without O_NONBLOCK a FIFO left at PATH would hold the open until a
  // writer came; it means nothing for the regular file read here.
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error_number = errno;
    return -1;
  }
  struct stat st = {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max) {
    close(fd);
    error_number = 0;
    return -1;
  }
  size = static_cast<std::size_t>(st.st_size);
  return fd;
}

char* file_read_all(int fd, std::size_t size, std::size_t& used) {
  char* text = static_cast<char*>(std::malloc(size + 1));
  used = 0;
  while (text != nullptr && used < size) {
    const ssize_t n = read(fd, text + used, size - used);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    used += static_cast<std::size_t>(n);
  }
  return text;
}
