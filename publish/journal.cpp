#include "publish/journal.h"

#include "daemon/line_block.h"
#include "daemon/whole_file.h"
#include "daemon/write_all.h"
#include "wire/decimal.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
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
// Cards written with one write: a burst of cardmon's lines comes in one read.
constexpr std::size_t batch_max = 256;

// What a restart cannot mend: a person must correct it. The rest (a full
// disk, an I/O error, no memory) may pass, so the unit starts again.
bool needs_person(int error) {
  return error == EACCES || error == EPERM || error == ENOENT || error == ENOTDIR ||
         error == ELOOP || error == EROFS || error == EISDIR;
}

bool fail(Journal& journal, const char* what, const char* path) {
  journal.needs_person = needs_person(errno);
  (void)std::snprintf(journal.error, sizeof journal.error, "cannot %s %.3800s: %s", what, path,
                      std::strerror(errno));
  return false;
}

bool refuse(Journal& journal, bool person, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
bool refuse(Journal& journal, bool person, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  journal.needs_person = person;
  va_list arguments;
  va_start(arguments, format);
  (void)std::vsnprintf(journal.error, sizeof journal.error, format, arguments);
  va_end(arguments);
  return false;
}

void close_keeping_errno(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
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
  text[n++] = ' ';
  text[n++] = card.synced ? '1' : '0';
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

// "WORD SEQ MS": a card the site took, and when.
std::size_t site_record(char* text, const char* word, std::uint64_t seq, std::int64_t ms) {
  const std::size_t w = std::strlen(word);
  std::memcpy(text, word, w);
  std::size_t n = append_decimal(text, w, seq, 1);
  text[n++] = ' ';
  n = append_decimal(text, n, static_cast<std::uint64_t>(ms < 0 ? 0 : ms), 1);
  text[n++] = '\n';
  return n;
}

// Reads a decimal field of at most DIGITS digits ending at a space or the
// end; advances P.
bool field(const char*& p, const char* end, std::uint64_t& value, int digits) {
  value = 0;
  const char* start = p;
  while (p < end && *p >= '0' && *p <= '9') {
    if (p - start >= digits) {
      return false;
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

// A seq as the journal writes it: 1 to seq_max.
bool seq_field(const char*& p, const char* end, std::uint64_t& seq) {
  return field(p, end, seq, 16) && seq >= 1 && seq <= seq_max;
}

bool starts(const char*& p, const char* end, const char* word) {
  const std::size_t n = std::strlen(word);
  if (static_cast<std::size_t>(end - p) < n || std::memcmp(p, word, n) != 0) {
    return false;
  }
  p += n;
  return true;
}

// A new id from the kernel's random source: two journals never share one.
bool draw_id(Journal& journal) {
  unsigned char bytes[(journal_id_size - 1) / 2];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return refuse(journal, false, "cannot draw the journal's id: %s", std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    journal.id[2 * i] = hex[bytes[i] >> 4];
    journal.id[2 * i + 1] = hex[bytes[i] & 15];
  }
  journal.id[journal_id_size - 1] = '\0';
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
      (void)std::snprintf(journal.error, sizeof journal.error, "no memory for %zu cards", grown);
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

// One line of the file after the header, without its '\n'; false when it
// is no record. LINE is its number: an id belongs to the second line only.
bool replay(Journal& journal, const char* p, const char* end, std::size_t line) {
  std::uint64_t seq = 0;
  if (starts(p, end, "id ")) {
    if (line != 2 || !journal_id_valid(p, static_cast<std::size_t>(end - p))) {
      return false;
    }
    std::memcpy(journal.id, p, journal_id_size - 1);
    journal.id[journal_id_size - 1] = '\0';
    return true;
  }
  if (starts(p, end, "next ")) {
    // The next seq may be one past the last.
    if (!field(p, end, seq, 16) || p != end || seq < 1 || seq > seq_max + 1) {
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
    std::uint64_t synced = 1;  // an older publisher's line: it did not know
    if (!seq_field(p, end, seq) || !field(p, end, time, 19) || !field(p, end, facility, 3) ||
        !field(p, end, number, 5) || (p != end && (!field(p, end, synced, 1) || synced > 1)) ||
        p != end || facility > facility_max || number > card_number_max ||
        time > (std::uint64_t{1} << 62)) {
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
                        static_cast<std::uint32_t>(number), synced == 1})) {
      return false;
    }
    if (seq >= journal.next_seq) {
      journal.next_seq = seq + 1;
    }
    return true;
  }
  if (starts(p, end, "taken ") || starts(p, end, "site ")) {
    std::uint64_t time = 0;
    // An older publisher's taken line has no time.
    if (!seq_field(p, end, seq) || (p != end && !field(p, end, time, 19)) || p != end ||
        time > (std::uint64_t{1} << 62)) {
      return false;
    }
    forget(journal, seq);
    if (time != 0 && static_cast<std::int64_t>(time) >= journal.site_ms) {
      journal.site_seq = seq;
      journal.site_ms = static_cast<std::int64_t>(time);
    }
    return true;
  }
  if (starts(p, end, "lost ")) {
    if (!seq_field(p, end, seq)) {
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
  const int fd = file_replace_begin(journal.path, 0600, fresh, sizeof fresh, journal.error,
                                    sizeof journal.error);
  if (fd < 0) {
    journal.needs_person = needs_person(errno);
    return false;
  }
  char block[65536];
  std::size_t used = std::strlen(header);
  std::memcpy(block, header, used);
  std::memcpy(block + used, "id ", 3);
  used += 3;
  std::memcpy(block + used, journal.id, journal_id_size - 1);
  used += journal_id_size - 1;
  block[used++] = '\n';
  used += word_record(block + used, "next ", journal.next_seq, "");
  if (journal.site_ms > 0) {
    used += site_record(block + used, "site ", journal.site_seq, journal.site_ms);
  }
  off_t size = 0;
  bool ok = true;
  for (std::size_t i = 0; ok && i <= journal.count; ++i) {
    if (i == journal.count || used + longest_record > sizeof block) {
      ok = write_all(fd, block, used);
      size += static_cast<off_t>(used);
      used = 0;
    }
    if (i < journal.count) {
      used += card_record(block + used, at(journal, i));
    }
  }
  int error_number = ok ? 0 : errno;
  if (!file_replace_end(fd, !ok, error_number, fresh, journal.path, journal.error,
                        sizeof journal.error)) {
    journal.needs_person = needs_person(error_number);
    return false;
  }
  if (journal.fd >= 0) {
    close(journal.fd);
  }
  journal.fd = open(journal.path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (journal.fd < 0) {
    return fail(journal, "open", journal.path);
  }
  journal.size = size;
  journal.records = 3 + journal.count;
  journal.broken = false;
  return true;
}

// Whole records at the end of the file, or none of them: a write that
// fails part way is cut back to the last whole record. When even that
// fails, nothing more is written.
bool append(Journal& journal, const char* text, std::size_t size, bool flush) {
  if (journal.broken) {
    return refuse(journal, false,
                  "%.3800s: an earlier write could not be undone, so nothing more is written",
                  journal.path);
  }
  if (write_all(journal.fd, text, size) && (!flush || fdatasync(journal.fd) == 0)) {
    journal.size += static_cast<off_t>(size);
    return true;
  }
  fail(journal, "write", journal.path);
  // A failed flush leaves the lines' fate unknown: cut them off too, so
  // that their seqs, never sent, may be given again.
  if (ftruncate(journal.fd, journal.size) != 0 || fdatasync(journal.fd) != 0) {
    journal.broken = true;
  }
  return false;
}

// The journal's lock: a second publisher on the same journal would give
// its seqs again. An fcntl lock, so that the holder's PID can be said; on a
// file of its own, as the journal is replaced when it is written again.
bool lock(Journal& journal, const char* dir) {
  char path[sizeof journal.path + 8];
  (void)std::snprintf(path, sizeof path, "%s/journal.lock", dir);
  journal.lock_fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (journal.lock_fd < 0) {
    return fail(journal, "lock", path);
  }
  struct flock want = {};
  want.l_type = F_WRLCK;
  want.l_whence = SEEK_SET;
  if (fcntl(journal.lock_fd, F_SETLK, &want) == 0) {
    return true;
  }
  if (errno != EACCES && errno != EAGAIN) {
    return fail(journal, "lock", path);
  }
  struct flock held = want;
  const bool known = fcntl(journal.lock_fd, F_GETLK, &held) == 0 && held.l_type != F_UNLCK;
  char pid[32] = "";
  if (known) {
    (void)std::snprintf(pid, sizeof pid, " (PID %ld)", static_cast<long>(held.l_pid));
  }
  return refuse(journal, true,
                "the journal in %.3800s is held by another publisher%s: one reader's cards are "
                "published by one unit only (another unit or instance is set up for this reader)",
                dir, pid);
}

// A look by a person says nothing of what the file holds but its lines.
void ignore_note(const char*) {}

// The reading of a journal's lines: where it is, and whether it failed.
struct ReadBack {
  Journal* journal;
  std::size_t* dropped_at_limit;
  std::size_t line;  // 1 up
};

// One of the file's lines: the header first, then records.
bool read_back_line(const char* begin, std::size_t length, void* data) {
  auto& reading = *static_cast<ReadBack*>(data);
  Journal& journal = *reading.journal;
  const char* newline = begin + length;
  const std::size_t line = reading.line++;
  if (line == 1) {
    if (length + 1 != std::strlen(header) || std::memcmp(begin, header, length + 1) != 0) {
      return refuse(
          journal, true,
          "%.3800s is not a cardmon journal (its first line is not \"cardmon journal 1\")",
          journal.path);
    }
    return true;
  }
  const std::size_t before = journal.count;
  if (!replay(journal, begin, newline, line)) {
    // Its seqs are unknown: going on could give one of them again.
    const int shown = length < 40 ? static_cast<int>(length) : 40;
    return refuse(journal, true,
                  "%.3800s: line %zu is no record the journal writes (\"%.*s\"): the "
                  "publisher stops rather than give its seqs again (move the journal "
                  "aside to begin a new one)",
                  journal.path, line, shown, begin);
  }
  if (std::memcmp(begin, "card ", 5) == 0 && journal.count == before &&
      journal.count == journal.limit) {
    ++*reading.dropped_at_limit;
  }
  return true;
}

// Reads the file's records; false on a file that is not a journal or a
// line that cannot be read back.
bool read_back(Journal& journal, int fd, void (*note)(const char*), std::size_t& dropped_at_limit) {
  char block[65536];
  std::size_t used = 0;
  ReadBack reading = {&journal, &dropped_at_limit, 1};
  bool at_end = false;
  while (!at_end) {
    const ssize_t n = read(fd, block + used, sizeof block - used);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return fail(journal, "read", journal.path);
    }
    at_end = n == 0;
    used += static_cast<std::size_t>(n);
    bool stopped = false;
    const std::size_t start = line_block_split(block, used, read_back_line, &reading, stopped);
    if (stopped) {
      return false;  // a refusal: said in journal.error
    }
    used = line_block_keep_rest(block, used, start);
    const std::size_t line = reading.line;
    if (used == sizeof block) {
      return refuse(journal, true, "%.3800s: line %zu is over 64 KiB: not a cardmon journal",
                    journal.path, line);
    }
    if (at_end && used > 0) {
      // A power cut in the middle of a line: that line was never flushed,
      // so no card of it was sent.
      note(line == 1
               ? "the journal's first line was cut off: begun again"
               : "the journal's last line was cut off (a power cut while writing it): left out");
    }
  }
  return true;
}

}  // namespace

bool journal_open(Journal& journal, const char* dir, std::size_t limit, void (*note)(const char*)) {
  journal = Journal{};
  journal.fd = -1;
  journal.lock_fd = -1;
  journal.next_seq = 1;
  journal.limit = limit;
  if (std::snprintf(journal.path, sizeof journal.path, "%s/journal", dir) >=
      static_cast<int>(sizeof journal.path)) {
    return refuse(journal, true, "the journal's folder name is too long");
  }
  struct stat folder = {};
  if (stat(dir, &folder) != 0 || access(dir, W_OK) != 0) {
    journal.needs_person = true;
    (void)std::snprintf(
        journal.error, sizeof journal.error,
        "cannot keep the journal in %.3800s: %s (the unit's StateDirectory= makes the folder)", dir,
        std::strerror(errno));
    return false;
  }
  if (!lock(journal, dir)) {
    return false;
  }
  const int fd = open(journal.path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) {
    return fail(journal, "read", journal.path);
  }
  std::size_t dropped_at_limit = 0;
  if (fd >= 0) {
    const bool ok = read_back(journal, fd, note, dropped_at_limit);
    close_keeping_errno(fd);
    if (!ok) {
      return false;
    }
  }
  char text[256];
  if (journal.id[0] == '\0' || (journal.count == 0 && journal.next_seq > journal_seq_renew)) {
    const bool kept = fd >= 0 && journal.next_seq > 1;
    const std::uint64_t was = journal.next_seq;
    if (!draw_id(journal)) {
      return false;
    }
    if (journal.next_seq > journal_seq_renew && journal.count == 0) {
      journal.next_seq = 1;
    }
    if (was > journal_seq_renew) {
      (void)std::snprintf(
          text, sizeof text,
          "the journal's seqs reached %llu: a new journal %s numbers the cards from "
          "seq 1 (the site takes it as a new stream)",
          static_cast<unsigned long long>(was), journal.id);
    } else if (kept) {
      (void)std::snprintf(
          text, sizeof text,
          "the journal had no id (an older publisher's): it is journal %s from seq %llu "
          "on (the site takes it as a new stream)",
          journal.id, static_cast<unsigned long long>(journal.next_seq));
    } else {
      (void)std::snprintf(text, sizeof text,
                          "a new journal %s: this reader's cards are numbered from seq 1 (the site "
                          "takes it as a new stream)",
                          journal.id);
    }
    note(text);
  }
  if (dropped_at_limit > 0) {
    (void)std::snprintf(text, sizeof text,
                        "the journal held more cards than the limit of %zu: the oldest left out",
                        journal.limit);
    note(text);
  }
  return rewrite(journal);
}

bool journal_inspect(Journal& journal, const char* dir) {
  journal = Journal{};
  journal.fd = -1;
  journal.lock_fd = -1;
  journal.next_seq = 1;
  journal.limit = 10000000;  // the most a journal keeps
  if (std::snprintf(journal.path, sizeof journal.path, "%s/journal", dir) >=
      static_cast<int>(sizeof journal.path)) {
    return refuse(journal, true, "the journal's folder name is too long");
  }
  const int fd = open(journal.path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return fail(journal, "read", journal.path);
  }
  std::size_t dropped = 0;
  const bool ok = read_back(journal, fd, ignore_note, dropped);
  close_keeping_errno(fd);
  return ok;
}

const CardEvent& journal_card(const Journal& journal, std::size_t index) {
  return at(journal, index);
}

namespace {

bool keep_part(Journal& journal, CardEvent* cards, std::size_t part, std::size_t& dropped,
               std::uint64_t& first_dropped) {
  {
    if (journal.next_seq + part - 1 > seq_max) {
      return refuse(journal, false,
                    "the journal's seqs are used up (%llu): it begins a new journal once the site "
                    "has taken its cards",
                    static_cast<unsigned long long>(seq_max));
    }
    // As one card at a time would: a full journal drops its oldest (a
    // pending card, or one of these) with a "lost" line before the next.
    static char text[batch_max * 2 * longest_record];
    std::size_t n = 0;
    std::size_t out = 0;
    for (std::size_t i = 0; i < part; ++i) {
      if (journal.count + i - out == journal.limit) {
        const std::uint64_t oldest =
            out < journal.count ? at(journal, out).seq : journal.next_seq + (out - journal.count);
        n += word_record(text + n, "lost ", oldest, " the journal was full");
        if (dropped + out == 0) {
          first_dropped = oldest;
        }
        ++out;
      }
      cards[i].seq = journal.next_seq + i;
      n += card_record(text + n, cards[i]);
    }
    if (!append(journal, text, n, true)) {
      return false;
    }
    for (std::size_t i = 0; i < part; ++i) {
      if (journal.count == journal.limit) {
        drop_first(journal);
      }
      if (!push(journal, cards[i])) {
        return false;
      }
    }
    dropped += out;
    journal.records += out + part;
    journal.next_seq += part;
  }
  return true;
}

}  // namespace

bool journal_keep(Journal& journal, CardEvent* cards, std::size_t count, std::size_t& dropped,
                  std::uint64_t& first_dropped) {
  dropped = 0;
  first_dropped = 0;
  while (count > 0) {
    const std::size_t part = count < batch_max ? count : batch_max;
    if (!keep_part(journal, cards, part, dropped, first_dropped)) {
      // cppcheck-suppress knownConditionTrueFalse ; part is 1 or more (2.10 misreads it)
      if (part == 1 || journal.broken) {
        return false;
      }
      // A disk with room for some of them (nearly full): each card that
      // fits is kept, one at a time, up to the one that does not.
      // cppcheck-suppress knownConditionTrueFalse ; as above
      for (std::size_t i = 0; i < part; ++i) {
        if (!keep_part(journal, cards + i, 1, dropped, first_dropped)) {
          return false;
        }
      }
    }
    cards += part;
    count -= part;
  }
  return true;
}

bool journal_taken(Journal& journal, std::uint64_t seq, std::int64_t time_ms) {
  if (!forget(journal, seq)) {
    return true;
  }
  char text[longest_record];
  const std::size_t n = site_record(text, "taken ", seq, time_ms);
  if (!append(journal, text, n, false)) {
    return false;
  }
  journal.site_seq = seq;
  journal.site_ms = time_ms;
  ++journal.records;
  if (journal.count == 0 && journal.next_seq > journal_seq_renew) {
    // Nothing pending from the old numbering: a new id, from seq 1.
    if (!draw_id(journal)) {
      return false;
    }
    journal.next_seq = 1;
    journal.site_seq = 0;  // the old journal's
    journal.site_ms = 0;
    return rewrite(journal);
  }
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
  if (journal.lock_fd >= 0) {
    close(journal.lock_fd);  // and the lock with it
    journal.lock_fd = -1;
  }
  std::free(journal.cards);
  journal.cards = nullptr;
  journal.count = 0;
  journal.capacity = 0;
}
