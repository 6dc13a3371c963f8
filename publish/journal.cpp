#include "publish/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* header = "cardmon journal 1\n";
// Lines of cards no longer pending after which the file is written again:
// at least this many, and at least as many as are pending, so that the cost
// of rewriting stays a few lines per card.
constexpr std::size_t rewrite_after = 4096;
constexpr std::size_t longest_record = 128;

bool fail(Journal& journal, const char* what, const char* path) {
  std::snprintf(journal.error, sizeof journal.error, "cannot %s %.3800s: %s", what, path,
                std::strerror(errno));
  return false;
}

bool write_all(int fd, const char* text, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, text + done, size - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      if (n == 0) {
        errno = EIO;
      }
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::size_t card_record(char* text, const CardEvent& card) {
  std::memcpy(text, "card ", 5);
  std::size_t n = append_decimal(text, 5, card.seq, 1);
  text[n++] = ' ';
  n = append_decimal(text, n, static_cast<std::uint64_t>(card.time_ms < 0 ? 0 : card.time_ms), 1);
  text[n++] = ' ';
  n = append_decimal(text, n, card.facility, 1);
  text[n++] = ' ';
  n = append_decimal(text, n, card.card, 1);
  text[n++] = '\n';
  return n;
}

std::size_t word_record(char* text, const char* word, std::uint64_t seq, const char* rest) {
  const std::size_t w = std::strlen(word);
  std::memcpy(text, word, w);
  std::size_t n = append_decimal(text, w, seq, 1);
  const std::size_t r = std::strlen(rest);
  std::memcpy(text + n, rest, r);
  n += r;
  text[n++] = '\n';
  return n;
}

// Reads a decimal field ending at a space or the end; advances P.
bool field(const char*& p, const char* end, std::uint64_t& value) {
  value = 0;
  const char* start = p;
  while (p < end && *p >= '0' && *p <= '9') {
    if (p - start >= 19) {
      return false;  // more than a 64-bit seq holds
    }
    value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    ++p;
  }
  if (p == start || (p < end && *p != ' ')) {
    return false;
  }
  if (p < end) {
    ++p;
  }
  return true;
}

bool starts(const char*& p, const char* end, const char* word) {
  const std::size_t n = std::strlen(word);
  if (static_cast<std::size_t>(end - p) < n || std::memcmp(p, word, n) != 0) {
    return false;
  }
  p += n;
  return true;
}

CardEvent& at(const Journal& journal, std::size_t index) {
  return journal.cards[(journal.first + index) % journal.capacity];
}

void drop_first(Journal& journal) {
  journal.first = (journal.first + 1) % journal.capacity;
  --journal.count;
}

bool push(Journal& journal, const CardEvent& card) {
  if (journal.count == journal.capacity) {
    // Grown as cards wait, up to the limit: a board whose site is there
    // holds a handful.
    std::size_t grown = journal.capacity == 0 ? 64 : journal.capacity * 2;
    if (grown > journal.limit) {
      grown = journal.limit;
    }
    auto* cards = static_cast<CardEvent*>(std::malloc(grown * sizeof(CardEvent)));
    if (cards == nullptr) {
      std::snprintf(journal.error, sizeof journal.error, "no memory for %zu cards", grown);
      return false;
    }
    for (std::size_t i = 0; i < journal.count; ++i) {
      cards[i] = at(journal, i);
    }
    std::free(journal.cards);
    journal.cards = cards;
    journal.first = 0;
    journal.capacity = grown;
  }
  journal.cards[(journal.first + journal.count) % journal.capacity] = card;
  ++journal.count;
  return true;
}

bool forget(Journal& journal, std::uint64_t seq) {
  // The site takes cards in order: the one taken is nearly always the first.
  for (std::size_t i = 0; i < journal.count; ++i) {
    const std::uint64_t s = at(journal, i).seq;
    if (s > seq) {
      return false;
    }
    if (s == seq) {
      for (std::size_t j = i; j > 0; --j) {
        at(journal, j) = at(journal, j - 1);
      }
      drop_first(journal);
      return true;
    }
  }
  return false;
}

// One line of the file, without its '\n'; false when it is no record.
bool replay(Journal& journal, const char* p, const char* end) {
  std::uint64_t seq = 0;
  if (starts(p, end, "next ")) {
    if (!field(p, end, seq) || p != end) {
      return false;
    }
    if (seq > journal.next_seq) {
      journal.next_seq = seq;
    }
    return true;
  }
  if (starts(p, end, "card ")) {
    std::uint64_t time = 0;
    std::uint64_t facility = 0;
    std::uint64_t number = 0;
    if (!field(p, end, seq) || !field(p, end, time) || !field(p, end, facility) ||
        !field(p, end, number) || p != end || facility > 255 || number > 65535 ||
        time > (std::uint64_t{1} << 62) || seq == UINT64_MAX) {
      return false;
    }
    // Card lines come in seq order: one that does not is no card of ours
    // (and would give a seq twice).
    if (seq <= journal.last_card) {
      return false;
    }
    journal.last_card = seq;
    if (journal.count == journal.limit) {
      drop_first(journal);  // said when the file is read to its end
    }
    if (!push(journal,
              CardEvent{seq, static_cast<std::int64_t>(time), static_cast<std::uint32_t>(facility),
                        static_cast<std::uint32_t>(number)})) {
      return false;
    }
    if (seq >= journal.next_seq) {
      journal.next_seq = seq + 1;
    }
    return true;
  }
  if (starts(p, end, "taken ")) {
    if (!field(p, end, seq) || p != end) {
      return false;
    }
    forget(journal, seq);
    return true;
  }
  if (starts(p, end, "lost ")) {
    if (!field(p, end, seq)) {
      return false;
    }
    forget(journal, seq);
    return true;
  }
  return false;
}

// The file again with only what is pending: written beside it, flushed,
// and put in its place, so that a power cut leaves the old or the new.
bool rewrite(Journal& journal) {
  char fresh[sizeof journal.path + 8];
  std::snprintf(fresh, sizeof fresh, "%s.new", journal.path);
  const int fd = open(fresh, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return fail(journal, "write", fresh);
  }
  char block[65536];
  std::size_t used = std::strlen(header);
  std::memcpy(block, header, used);
  used += word_record(block + used, "next ", journal.next_seq, "");
  bool ok = true;
  for (std::size_t i = 0; ok && i <= journal.count; ++i) {
    if (i == journal.count || used + longest_record > sizeof block) {
      ok = write_all(fd, block, used);
      used = 0;
    }
    if (i < journal.count) {
      used += card_record(block + used, at(journal, i));
    }
  }
  if (!ok || fsync(fd) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return fail(journal, "write", fresh);
  }
  close(fd);
  if (rename(fresh, journal.path) != 0) {
    return fail(journal, "replace", journal.path);
  }
  // The rename itself, on the disk.
  char dir[sizeof journal.path];
  std::snprintf(dir, sizeof dir, "%s", journal.path);
  *std::strrchr(dir, '/') = '\0';
  const int dfd = open(dir[0] != '\0' ? dir : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0 || fsync(dfd) != 0) {
    const int saved = errno;
    if (dfd >= 0) {
      close(dfd);
    }
    errno = saved;
    return fail(journal, "flush", dir);
  }
  close(dfd);
  if (journal.fd >= 0) {
    close(journal.fd);
  }
  journal.fd = open(journal.path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (journal.fd < 0) {
    return fail(journal, "open", journal.path);
  }
  journal.records = 2 + journal.count;
  return true;
}

bool append(Journal& journal, const char* text, std::size_t size, bool flush) {
  if (!write_all(journal.fd, text, size) || (flush && fdatasync(journal.fd) != 0)) {
    return fail(journal, "write", journal.path);
  }
  return true;
}

}  // namespace

bool journal_open(Journal& journal, const char* dir, std::size_t limit, void (*note)(const char*)) {
  journal = Journal{};
  journal.fd = -1;
  journal.next_seq = 1;
  journal.limit = limit;
  if (std::snprintf(journal.path, sizeof journal.path, "%s/journal", dir) >=
      static_cast<int>(sizeof journal.path)) {
    std::snprintf(journal.error, sizeof journal.error, "the journal's folder name is too long");
    return false;
  }
  const int fd = open(journal.path, O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) {
    return fail(journal, "read", journal.path);
  }
  std::size_t dropped_at_limit = 0;
  if (fd < 0) {
    if (access(dir, W_OK) != 0) {
      std::snprintf(
          journal.error, sizeof journal.error,
          "cannot keep the journal in %.3800s: %s (the unit's StateDirectory= makes the folder)",
          dir, std::strerror(errno));
      return false;
    }
    note(
        "a new journal: this reader's cards are numbered from seq 1 (if it had a journal before, "
        "the site must forget its last seq)");
  } else {
    char block[65536];
    std::size_t used = 0;
    std::size_t line = 1;
    bool at_end = false;
    while (!at_end) {
      const ssize_t n = read(fd, block + used, sizeof block - used);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return fail(journal, "read", journal.path);
      }
      at_end = n == 0;
      used += static_cast<std::size_t>(n);
      std::size_t start = 0;
      for (;;) {
        const char* newline =
            static_cast<const char*>(std::memchr(block + start, '\n', used - start));
        if (newline == nullptr) {
          break;
        }
        const char* begin = block + start;
        if (line == 1) {
          if (static_cast<std::size_t>(newline + 1 - begin) != std::strlen(header) ||
              std::memcmp(begin, header, std::strlen(header)) != 0) {
            close(fd);
            std::snprintf(
                journal.error, sizeof journal.error,
                "%.3800s is not a cardmon journal (its first line is not \"cardmon journal 1\")",
                journal.path);
            return false;
          }
        } else {
          const std::size_t before = journal.count;
          if (!replay(journal, begin, newline)) {
            char text[96];
            std::snprintf(text, sizeof text, "journal line %zu is no record: left out", line);
            note(text);
          } else if (std::memcmp(begin, "card ", 5) == 0 && journal.count == before &&
                     journal.count == journal.limit) {
            ++dropped_at_limit;
          }
        }
        ++line;
        start = static_cast<std::size_t>(newline + 1 - block);
      }
      std::memmove(block, block + start, used - start);
      used -= start;
      if (used == sizeof block) {
        close(fd);
        std::snprintf(journal.error, sizeof journal.error,
                      "%.3800s: line %zu is over 64 KiB: not a cardmon journal", journal.path,
                      line);
        return false;
      }
      if (at_end && used > 0) {
        // A power cut in the middle of a line: that card's line was never
        // flushed, so no seq was given for it.
        note(line == 1
                 ? "the journal's first line was cut off: begun again"
                 : "the journal's last line was cut off (a power cut while writing it): left out");
      }
    }
    close(fd);
  }
  if (dropped_at_limit > 0) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "the journal held more cards than the limit of %zu: the oldest left out",
                  journal.limit);
    note(text);
  }
  return rewrite(journal);
}

const CardEvent& journal_card(const Journal& journal, std::size_t index) {
  return at(journal, index);
}

bool journal_keep(Journal& journal, CardEvent& card, std::uint64_t& dropped) {
  dropped = 0;
  char text[2 * longest_record];
  std::size_t n = 0;
  if (journal.count >= journal.limit) {
    dropped = at(journal, 0).seq;
    n = word_record(text, "lost ", dropped, " the journal was full");
  }
  card.seq = journal.next_seq;
  n += card_record(text + n, card);
  if (!append(journal, text, n, true)) {
    return false;
  }
  if (dropped != 0) {
    drop_first(journal);
    ++journal.records;
  }
  ++journal.records;
  ++journal.next_seq;
  return push(journal, card);
}

bool journal_taken(Journal& journal, std::uint64_t seq) {
  if (!forget(journal, seq)) {
    return true;
  }
  char text[longest_record];
  const std::size_t n = word_record(text, "taken ", seq, "");
  if (!append(journal, text, n, false)) {
    return false;
  }
  ++journal.records;
  const std::size_t dead = journal.records - journal.count;
  if (dead > rewrite_after && dead > journal.count) {
    return rewrite(journal);
  }
  return true;
}

void journal_close(Journal& journal) {
  if (journal.fd >= 0) {
    close(journal.fd);
    journal.fd = -1;
  }
  std::free(journal.cards);
  journal.cards = nullptr;
  journal.count = 0;
  journal.capacity = 0;
}
