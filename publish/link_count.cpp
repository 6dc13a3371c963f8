/*
 * Reads the last link number, chooses a higher one and replaces the file with it before the caller
 * uses it. A missing file counts as 0 and is no error; an unreadable one also counts as 0, but the
 * result is then false even if the new number is kept.
 */
#include "publish/link_count.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "daemon/format_text.h"
#include "daemon/whole_file.h"
#include "daemon/write_all.h"
#include "wire/decimal.h"
#include "wire/limits.h"
#include "wire/payload_reader.h"

namespace {

// The count kept in PATH: 0 when there is none yet; false when there is
// one that cannot be read.
bool read_count(const char* path, std::uint64_t& count, char* error, std::size_t error_size) {
  count = 0;
  std::size_t size = 0;
  int number = 0;
  const int fd = file_open_regular(path, 32, size, number);
  if (fd < 0 && number == ENOENT) {
    return true;
  }
  if (fd < 0) {
    format_text(error, error_size, "cannot read %s: %s", path,
                number != 0 ? std::strerror(number) : "not a count of links");
    return false;
  }
  std::size_t used = 0;
  char* text = file_read_all(fd, size, used);
  // Saved before close, which may change errno.
  number = errno;
  close(fd);
  const bool no_memory = text == nullptr;
  PayloadReader in{text, text + used};
  // The file must be one number, one newline and nothing more: "43\n" is read, "43" alone is not.
  const bool ok = !no_memory && used == size && payload_number(in, seq_max, count) &&
                  payload_take(in, "\n") && in.at == in.end;
  std::free(text);
  if (!ok) {
    // The parse may have stored a number before a later check failed.
    count = 0;
    format_text(error, error_size, "cannot read %s: %s", path,
                no_memory     ? std::strerror(ENOMEM)
                : used < size ? std::strerror(number)
                              : "not a count of links");
  }
  return ok;
}

}  // namespace

bool link_count_next(const char* dir, bool clock_set, std::int64_t wall_ms, std::uint64_t& link,
                     char* error, std::size_t error_size) {
  char path[4200];
  format_text(path, sizeof path, "%s/link", dir);
  std::uint64_t count = 0;
  const bool read = read_count(path, count, error, error_size);
  link = count < seq_max ? count + 1 : seq_max;
  const auto seconds = static_cast<std::uint64_t>(wall_ms > 0 ? wall_ms / 1000 : 0);
  // With 41 kept and a clock at 1798092935123 ms, the link is 1798092935. A second link within
  // that second gets 1798092936, since count + 1 is then already above the time.
  if (clock_set && seconds > link && seconds <= seq_max) {
    link = seconds;
  }
  char temporary[4300];
  char why[4400];
  const int fd = file_replace_begin(path, 0600, temporary, sizeof temporary, why, sizeof why);
  if (fd < 0) {
    // When the read failed too, its reason is already in error and stays there.
    if (read) {
      format_text(error, error_size, "%s", why);
    }
    return false;
  }
  char text[32];
  std::size_t n = append_decimal(text, 0, link, 1);
  text[n++] = '\n';
  const bool failed = !write_all(fd, text, n);
  int number = failed ? errno : 0;
  if (!file_replace_end(fd, failed, number, temporary, path, why, sizeof why)) {
    if (read) {
      format_text(error, error_size, "%s", why);
    }
    return false;
  }
  // The new number is on the disk, but a failed read is still reported.
  return read;
}
