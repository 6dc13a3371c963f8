#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "driver/reason.h"
#include "driver/system.h"

namespace sys {

namespace {

// Keeps our descriptors off 0, 1 and 2: with standard output closed, the
// source must not become descriptor 1 and receive the program's card lines.
int above_standard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) {
    return fd;
  }
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

}  // namespace

const char* environment(const char* name) { return std::getenv(name); }

bool environment_ignores_case() { return false; }

const char* const* environment_entries() { return environ; }

bool open_source(const char* path, File* file, SourceType* type, std::uint32_t* error) {
  int fd = -1;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  fd = above_standard(fd);
  if (fd < 0) {
    *error = static_cast<std::uint32_t>(errno);
    return false;
  }
  struct stat status = {};
  const bool known = fstat(fd, &status) == 0;
  const bool readable =
      S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode);
  if (!known || !readable) {
    *error = 0;
    ::close(fd);
    return false;
  }
  *type = S_ISCHR(status.st_mode)    ? SourceType::character_device
          : S_ISFIFO(status.st_mode) ? SourceType::fifo
                                     : SourceType::file;
  *file = fd;
  return true;
}

File adopt_descriptor(int fd, std::uint32_t* error) {
  fd = above_standard(fd);
  if (fd >= 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    *error = static_cast<std::uint32_t>(errno);
    ::close(fd);
    return -1;
  }
  if (fd < 0) {
    *error = static_cast<std::uint32_t>(errno);
  }
  return fd;
}

const char* error_text(std::uint32_t code) { return std::strerror(static_cast<int>(code)); }

std::int32_t read_source(File file, unsigned char* bytes, std::uint32_t size,
                         std::uint32_t* error) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(file), bytes, size);
    if (n >= 0) {
      return static_cast<std::int32_t>(n);
    }
    if (errno != EINTR) {
      *error = static_cast<std::uint32_t>(errno);
      return -1;
    }
  }
}

bool open_trace(const char* path, File* file, bool* standard_error, std::uint32_t* error) {
  *standard_error = std::strcmp(path, "-") == 0 || std::strcmp(path, "/dev/stderr") == 0;
  if (*standard_error) {
    // Reopening /dev/stderr fails for a socket and, for a file, starts a
    // second description whose writes overwrite standard output's.
    *file = STDERR_FILENO;
    return true;
  }
  const int fd =
      above_standard(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644));
  if (fd < 0) {
    *error = static_cast<std::uint32_t>(errno);
    return false;
  }
  *file = fd;
  return true;
}

bool append_trace(File file, const char* text, std::uint32_t size, std::uint32_t* error) {
  while (size > 0) {
    const ssize_t n = ::write(static_cast<int>(file), text, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      *error = n < 0 ? static_cast<std::uint32_t>(errno) : EIO;
      return false;
    }
    text += n;
    size -= static_cast<std::uint32_t>(n);
  }
  return true;
}

std::uint64_t monotonic_ns() {
  timespec t = {};
  static_cast<void>(clock_gettime(CLOCK_MONOTONIC, &t));  // cannot fail for this clock
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000U + static_cast<std::uint64_t>(t.tv_nsec);
}

void complain(const char* message) {
  // One write, so that a journal or a shared standard error gets the line
  // whole. Best effort: nothing is left to report a failure to.
  char line[640];
  const std::uint32_t size = format_text(line, sizeof line, "wexoreader: %s\n", message);
  if (::write(STDERR_FILENO, line, size) < 0) {
    return;
  }
}

void die(const char* message) {
  complain(message);
  std::abort();
}

}  // namespace sys
