/*
 * Keeps a file of lines that is only added to at its end, with log.length as the point up to which
 * it is whole. Opening locks the file, finds its last line end and cuts off what follows. An
 * append writes and flushes, and on failure truncates back to log.length; reading stops at that
 * same length. Whatever returns false leaves its message in log.error.
 */
#include "site/card_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemon/format_text.h"
#include "daemon/line_block.h"
#include "daemon/write_all.h"

namespace {

bool fail(CardLog& log, const char* doing, int error) {
  format_text(log.error, sizeof log.error, "cannot %s %s: %s", doing, log.path,
              std::strerror(error));
  return false;
}

// The length up to the end of the last whole line, looking back from END.
bool last_line_end(int fd, std::uint64_t end, std::uint64_t& whole) {
  // Looks back one block at a time. With END 5000 the first read covers 904 to 4999, and a line
  // end at index 99 of it gives WHOLE 904 + 100 = 1004. With no line end at all WHOLE is 0, and
  // the caller empties the file.
  char block[4096];
  while (end > 0) {
    const std::uint64_t start = end > sizeof block ? end - sizeof block : 0;
    const auto want = static_cast<std::size_t>(end - start);
    const ssize_t n = pread(fd, block, want, static_cast<off_t>(start));
    if (n != static_cast<ssize_t>(want)) {
      // A short pread sets no errno, and the caller puts errno in its message.
      if (n >= 0) {
        errno = EIO;
      }
      return false;
    }
    for (std::size_t i = want; i > 0; --i) {
      if (block[i - 1] == '\n') {
        whole = start + i;
        return true;
      }
    }
    end = start;
  }
  whole = 0;
  return true;
}

}  // namespace

bool card_log_open(CardLog& log, const char* path) {
  format_text(log.path, sizeof log.path, "%s", path);
  log.fd = open(path, O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (log.fd < 0) {
    // A full disk, a spent quota or an I/O error does not ask for a person; any other failure to
    // open does.
    log.needs_person = errno != ENOSPC && errno != EIO && errno != EDQUOT;
    return fail(log, "open", errno);
  }
  struct stat st = {};
  if (fstat(log.fd, &st) != 0) {
    return fail(log, "read", errno);
  }
  if (!S_ISREG(st.st_mode)) {
    log.needs_person = true;
    format_text(log.error, sizeof log.error, "%s is not a file", path);
    return false;
  }
  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting for its
  // holder to finish.
  if (flock(log.fd, LOCK_EX | LOCK_NB) != 0) {
    log.needs_person = true;
    if (errno == EWOULDBLOCK) {
      format_text(log.error, sizeof log.error,
                  "%s is held by another logbook: one logbook writes a log", path);
      return false;
    }
    return fail(log, "lock", errno);
  }
  std::uint64_t whole = 0;
  if (!last_line_end(log.fd, static_cast<std::uint64_t>(st.st_size), whole)) {
    return fail(log, "read", errno);
  }
  if (whole != static_cast<std::uint64_t>(st.st_size) &&
      (ftruncate(log.fd, static_cast<off_t>(whole)) != 0 || fdatasync(log.fd) != 0)) {
    return fail(log, "cut the last line short of its end in", errno);
  }
  log.length = whole;
  return true;
}

bool card_log_append(CardLog& log, const char* bytes, std::size_t length) {
  if (log.broken) {
    format_text(log.error, sizeof log.error,
                "%s is not written any more: a write failed and could not be undone", log.path);
    return false;
  }
  if (write_all(log.fd, bytes, length) && fdatasync(log.fd) == 0) {
    // Moved only after the flush succeeds, so on a failure it still marks where to cut.
    log.length += length;
    return true;
  }
  const int error = errno;
  fail(log, "write", error);
  // What got in is cut off: the cards come again from the broker, and the
  // log ends on a whole line.
  if (ftruncate(log.fd, static_cast<off_t>(log.length)) != 0) {
    log.broken = true;
  }
  return false;
}

bool card_log_read(CardLog& log, std::uint64_t from,
                   bool (*line)(const char* text, std::size_t length, void* data), void* data) {
  // Static, so LINE must not call card_log_read itself: the inner call would overwrite the lines
  // still being handed out.
  static char block[1 << 16];
  std::size_t used = 0;
  std::uint64_t at = from;
  // AT is the file offset of the block's first byte and USED the bytes held from there, so the
  // next read starts at their sum. Bytes left over once all is read get one more pass, with n at
  // 0.
  while (at + used < log.length || used > 0) {
    ssize_t n = 0;
    if (at + used < log.length) {
      std::uint64_t want = sizeof block - used;
      if (want > log.length - at - used) {
        want = log.length - at - used;
      }
      n = pread(log.fd, block + used, static_cast<std::size_t>(want),
                static_cast<off_t>(at + used));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return fail(log, "read", n < 0 ? errno : EIO);
      }
    }
    used += static_cast<std::size_t>(n);
    bool stopped = false;
    std::size_t start = line_block_split(block, used, line, data, stopped);
    if (stopped) {
      return true;
    }
    if (start == 0 && (used == sizeof block || at + used >= log.length)) {
      // A line longer than any card, or no line end at the end (the
      // length is of whole lines: not seen): what is there, as one line.
      if (!line(block, used, data)) {
        return true;
      }
      // Counts the block as consumed. Left at 0, a full block would make the next WANT 0, and
      // pread's 0 would pass for a read error.
      start = used;
    }
    used = line_block_keep_rest(block, used, start);
    at += start;
  }
  return true;
}

void card_log_close(CardLog& log) {
  if (log.fd >= 0) {
    close(log.fd);
  }
  log.fd = -1;
}
