/*
 * Keeps one status for each reader in an array sorted by the reader's name, with the payload bytes
 * copied and owned by the array. A status goes through a binary search for its reader, then a
 * comparison with the one kept there, and replaces it only when it ranks as newer. Loading a file
 * sends its lines down the same path, so the array's order and ownership are kept in one place.
 * The changed flag is set by a take or a removal and cleared at the end of a load.
 */
#include "site/status_book.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "daemon/format_text.h"
#include "daemon/whole_file.h"

namespace {

// More readers than a site has (a status is about 200 bytes).
constexpr std::size_t readers_max = 100000;
constexpr std::size_t file_max = readers_max * (status_message_max + 1);

// The first difference decides: journal, then link, then will and said within a link, or after and
// time where there is no link. A status equal in all of them is not newer, so a repeat is dropped.
bool newer(const StatusMessage& status, const ReaderStatus& kept) {
  if (std::strcmp(status.journal, kept.journal) != 0) {
    if (status.time_synced && kept.time_synced) {
      return std::strcmp(status.time, kept.time) > 0;
    }
    // Without two synced clocks the times cannot be compared, so the other journal's status wins
    // by arriving last.
    return true;
  }
  if (status.link != kept.link) {
    return status.link > kept.link;
  }
  if (status.link > 0) {
    // Within one link a will is final: it replaces an ordinary status whatever its said, and
    // neither a later ordinary status nor a second will replaces it. Only a higher link does.
    if (status.will || kept.will) {
      return status.will && !kept.will;
    }
    return status.said > kept.said;
  }
  if (status.after != kept.after) {
    return status.after > kept.after;
  }
  return std::strcmp(status.time, kept.time) > 0;
}

// Where READER is, or would go.
std::size_t place(const StatusBook& book, const char* reader, bool& found) {
  std::size_t low = 0;
  std::size_t high = book.count;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const int order = std::strcmp(book.readers[mid].reader, reader);
    if (order == 0) {
      found = true;
      return mid;
    }
    if (order < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  found = false;
  // Here low is the first reader sorting after the one sought: with a, c, e kept, d gives 2, and
  // an empty book gives 0.
  return low;
}

bool failed_to(char* error, std::size_t error_size, const char* what, const char* path,
               int number) {
  format_text(error, error_size, "cannot %s %s: %s", what, path, std::strerror(number));
  return false;
}

}  // namespace

StatusVerdict status_book_take(StatusBook& book, const StatusMessage& status, const char* payload,
                               std::size_t length, std::int64_t taken_ms) {
  bool found = false;
  const std::size_t at = place(book, status.reader, found);
  if (found && !newer(status, book.readers[at])) {
    return StatusVerdict::older;
  }
  // The copy is made before the book is touched, so no_room leaves it as it was. At least one byte
  // is asked for, since malloc(0) may return null and would look like a lack of memory.
  char* copy = static_cast<char*>(std::malloc(length > 0 ? length : 1));
  if (copy == nullptr) {
    return StatusVerdict::no_room;
  }
  std::memcpy(copy, payload, length);
  if (!found) {
    if (book.count == readers_max) {
      std::free(copy);
      return StatusVerdict::no_room;
    }
    if (book.count == book.capacity) {
      // Room doubles from 16, so 100000 readers end in 131072 places.
      const std::size_t capacity = book.capacity == 0 ? 16 : book.capacity * 2;
      auto* grown = static_cast<ReaderStatus*>(
          std::realloc(static_cast<void*>(book.readers), capacity * sizeof(ReaderStatus)));
      if (grown == nullptr) {
        std::free(copy);
        return StatusVerdict::no_room;
      }
      book.readers = grown;
      book.capacity = capacity;
    }
    std::memmove(static_cast<void*>(book.readers + at + 1), book.readers + at,
                 (book.count - at) * sizeof(ReaderStatus));
    ++book.count;
    ReaderStatus& added = book.readers[at];
    std::memcpy(added.reader, status.reader, sizeof added.reader);
    // After the move this place still holds the pointer now owned by the next entry; without the
    // reset, the free below would release that reader's payload.
    added.payload = nullptr;
  }
  ReaderStatus& kept = book.readers[at];
  std::free(kept.payload);
  kept.payload = copy;
  kept.length = length;
  kept.taken_ms = taken_ms;
  std::memcpy(kept.journal, status.journal, sizeof kept.journal);
  kept.after = status.after;
  kept.link = status.link;
  kept.said = status.said;
  kept.will = status.will;
  std::memcpy(kept.time, status.time, sizeof kept.time);
  kept.time_synced = status.time_synced;
  book.changed = true;
  return StatusVerdict::newer;
}

// Once removed, a reader has nothing to be compared with, so its next status is taken however old
// it is.
bool status_book_remove(StatusBook& book, const char* reader) {
  bool found = false;
  const std::size_t at = place(book, reader, found);
  if (!found) {
    return false;
  }
  std::free(book.readers[at].payload);
  std::memmove(static_cast<void*>(book.readers + at), book.readers + at + 1,
               (book.count - at - 1) * sizeof(ReaderStatus));
  --book.count;
  book.changed = true;
  return true;
}

bool status_book_load(StatusBook& book, const char* path, char* error, std::size_t error_size) {
  std::size_t size = 0;
  int number = 0;
  const int fd = file_open_regular(path, file_max, size, number);
  if (fd < 0 && number == ENOENT) {
    return true;  // none yet
  }
  if (fd < 0 && number != 0) {
    return failed_to(error, error_size, "read", path, number);
  }
  if (fd < 0) {
    format_text(error, error_size, "%s is not this logbook's statuses", path);
    return false;
  }
  std::size_t used = 0;
  char* text = file_read_all(fd, size, used);
  // Saved at once, as close may change errno.
  number = errno;
  close(fd);
  if (text == nullptr || used < size) {
    std::free(text);
    return failed_to(error, error_size, "read", path, text == nullptr ? ENOMEM : number);
  }
  bool ok = true;
  std::size_t line = 1;
  for (const char* at = text; at < text + size; ++line) {
    const char* end = static_cast<const char*>(std::memchr(at, '\n', text + size - at));
    StatusMessage status = {};
    const char* wrong = end == nullptr
                            ? "no line end"
                            : read_status_message(at, static_cast<std::size_t>(end - at), status);
    // Strictly rising names refuse duplicates too, and each take then appends without moving
    // entries. It also rules out the verdict older, so any answer but newer means no room.
    if (wrong == nullptr && book.count > 0 &&
        std::strcmp(book.readers[book.count - 1].reader, status.reader) >= 0) {
      wrong = "out of the readers' order";
    }
    if (wrong == nullptr && status_book_take(book, status, at, static_cast<std::size_t>(end - at),
                                             0) != StatusVerdict::newer) {
      wrong = "no memory for it";
    }
    if (wrong != nullptr) {
      format_text(error, error_size, "line %zu of %s is not a reader's status (%s)", line, path,
                  wrong);
      ok = false;
      break;
    }
    at = end + 1;
  }
  std::free(text);
  book.changed = false;
  return ok;
}

// The book is left empty with no capacity, so a later take can start it again.
void status_book_free(StatusBook& book) {
  for (std::size_t i = 0; i < book.count; ++i) {
    std::free(book.readers[i].payload);
  }
  std::free(book.readers);
  book.readers = nullptr;
  book.count = 0;
  book.capacity = 0;
}
