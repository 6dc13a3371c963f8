#include "daemon/unit_line.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t line_max = 4400;

// Standard error is the journal's stream when JOURNAL_STREAM names its
// device and inode (systemd sets it so for a unit's processes).
bool stderr_is_journal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) {
    return false;
  }
  // "DEVICE:INODE", both decimal.
  char* end = nullptr;
  errno = 0;
  const unsigned long long device = std::strtoull(stream, &end, 10);
  if (end == stream || *end != ':') {
    return false;
  }
  const char* at = end + 1;
  const unsigned long long inode = std::strtoull(at, &end, 10);
  if (end == at || *end != '\0' || errno != 0) {
    return false;
  }
  struct stat status = {};
  return fstat(STDERR_FILENO, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

// The journal's own protocol: one datagram of FIELD=value lines.
bool to_journal(const char* program, const char* line, std::size_t length) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  static constexpr char path[] = "/run/systemd/journal/socket";
  std::memcpy(address.sun_path, path, sizeof path);
  char message[line_max + 128];
  const int head =
      std::snprintf(message, sizeof message, "SYSLOG_IDENTIFIER=%s\nPRIORITY=6\nMESSAGE=", program);
  if (head < 0 || static_cast<std::size_t>(head) + length + 1 > sizeof message) {
    return false;
  }
  std::memcpy(message + head, line, length);
  const std::size_t n = static_cast<std::size_t>(head) + length;
  message[n] = '\n';
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  const ssize_t sent = sendto(fd, message, n + 1, MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), sizeof address);
  close(fd);
  return sent == static_cast<ssize_t>(n + 1);
}

}  // namespace

void unit_line(const UnitLog& log, const char* text, std::size_t length) {
  char line[line_max];
  std::size_t n = std::strlen(log.program);
  std::memcpy(line, log.program, n);
  line[n++] = ':';
  line[n++] = ' ';
  if (length > sizeof line - n - 1) {
    length = sizeof line - n - 1;
  }
  for (std::size_t i = 0; i < length; ++i) {
    line[n++] = text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
  }
  if (log.own_tag && stderr_is_journal() && to_journal(log.program, line, n)) {
    return;
  }
  line[n++] = '\n';
  const char* at = line;
  while (n > 0) {
    const ssize_t written = write(STDERR_FILENO, at, n);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;  // standard error is the unit's journal: nowhere else to say it
    }
    at += written;
    n -= static_cast<std::size_t>(written);
  }
}

std::size_t unit_format(char* text, std::size_t size, const char* format, va_list arguments) {
  const int n = std::vsnprintf(text, size, format, arguments);
  if (n < 0) {
    text[0] = '\0';
    return 0;
  }
  return static_cast<std::size_t>(n) < size ? static_cast<std::size_t>(n) : size - 1;
}

void unit_vsay(const UnitLog& log, const char* format, va_list arguments) {
  char text[4300];
  const std::size_t length = unit_format(text, sizeof text, format, arguments);
  unit_line(log, text, length);
}

void unit_say(const UnitLog& log, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  va_list arguments;
  va_start(arguments, format);
  unit_vsay(log, format, arguments);
  va_end(arguments);
}
