// Any bytes as a reader's journal (a disk's leftovers, a torn write, ids and
// cards of any kind): read back, it never crashes; a journal it takes has
// an id and cards with rising seqs, all below the next and within what JSON
// holds exactly; written again and read once more it keeps the same id and
// cards; the next cards get the next seqs, with one write. Each line of the input as a line of
// cardmon's: a card only when it is exactly as cardmon writes one.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "publish/cardmon_line.h"
#include "publish/journal.h"
#include "wire/card_event.h"

namespace {

void quiet(const char*) {}

char folder[64];
char path[96];

void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

void card_lines(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  std::size_t start = 0;
  while (start <= size) {
    const void* newline = std::memchr(text + start, '\n', size - start);
    const std::size_t end = newline != nullptr
                                ? static_cast<std::size_t>(static_cast<const char*>(newline) - text)
                                : size;
    CardEvent card = {};
    if (parse_card_line(text + start, end - start, card)) {
      char again[10];
      std::snprintf(again, sizeof again, "%3u,%5u", card.facility, card.card);
      check(end - start == 9 && std::memcmp(again, text + start, 9) == 0);
    }
    start = end + 1;
  }
}

void tidy() {
  char other[112];
  std::snprintf(other, sizeof other, "%s.new", path);
  unlink(other);
  std::snprintf(other, sizeof other, "%s.lock", path);
  unlink(other);
  unlink(path);
  rmdir(folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (folder[0] == '\0') {
    std::snprintf(folder, sizeof folder, "/tmp/journal_fuzz_%d", static_cast<int>(getpid()));
    mkdir(folder, 0700);
    std::snprintf(path, sizeof path, "%s/journal", folder);
    std::atexit(tidy);
  }
  card_lines(data, size);
  // The first byte picks the limit (1 to 64), the rest is the file.
  const std::size_t limit = size > 0 ? data[0] % 64 + 1 : 8;
  FILE* file = std::fopen(path, "wb");
  check(file != nullptr);
  if (size > 1) {
    std::fwrite(data + 1, 1, size - 1, file);
  }
  std::fclose(file);

  static Journal journal;
  if (!journal_open(journal, folder, limit, quiet)) {
    journal_close(journal);
    return 0;
  }
  check(journal.count <= limit && std::strlen(journal.id) == journal_id_size - 1);
  check(journal.next_seq <= seq_max + 1);
  for (std::size_t i = 0; i < journal.count; ++i) {
    const CardEvent& c = journal_card(journal, i);
    check(c.seq < journal.next_seq && c.facility <= 255 && c.card <= 65535);
    check(i == 0 || journal_card(journal, i - 1).seq < c.seq);
  }
  char id[journal_id_size];
  std::memcpy(id, journal.id, sizeof id);
  const std::uint64_t next = journal.next_seq;
  const std::size_t count = journal.count;
  std::uint64_t seqs[64];
  for (std::size_t i = 0; i < count; ++i) {
    seqs[i] = journal_card(journal, i).seq;
  }
  journal_close(journal);
  static Journal again;
  check(journal_open(again, folder, limit, quiet));
  check(again.next_seq == next && again.count == count && std::strcmp(again.id, id) == 0);
  for (std::size_t i = 0; i < count; ++i) {
    check(journal_card(again, i).seq == seqs[i]);
  }
  if (next + 1 <= seq_max) {
    CardEvent cards[2] = {{0, 1, 1, 1, true}, {0, 2, 2, 2, false}};
    std::size_t dropped = 0;
    std::uint64_t first = 0;
    check(journal_keep(again, cards, 2, dropped, first));
    check(cards[0].seq == next && cards[1].seq == next + 1 && again.next_seq == next + 2);
  }
  journal_close(again);
  return 0;
}
