/*
 * Builds one line of text for each journal found and turns the outcomes into an exit status.
 * show_journals decides whether the folder is itself a journal's or holds several, gathers and
 * sorts the names, and passes each to show_journal. A journal that cannot be read gets its reason
 * as its line and makes the status 1, but the ones after it are still shown.
 */
#include "publish/journal_show.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemon/clock.h"
#include "daemon/program.h"
#include "publish/journal.h"
#include "publish/say.h"
#include "wire/utc_time.h"

namespace {

// One reader's journal for a person: its id, its last seq, the cards that
// wait and the oldest one's age, when the site last took one.
bool show_journal(const char* name, const char* dir, std::int64_t now) {
  // Static because its path and error buffers alone take 8 KB. The same object serves each reader
  // in turn, so both ways out close it.
  static Journal journal;
  char line[5000];
  if (!journal_inspect(journal, dir)) {
    (void)std::snprintf(line, sizeof line, "%.200s: %.4000s\n", name, journal.error);
    journal_close(journal);
    write_out(line);
    return false;
  }
  // An empty journal has no card 0, so the count is checked before journal_card is asked for the
  // oldest.
  char waiting[256];
  if (journal.count == 0) {
    (void)std::snprintf(waiting, sizeof waiting, "nothing waits");
  } else {
    char oldest[utc_time_size];
    const CardEvent& first = journal_card(journal, 0);
    utc_time_text(first.time_ms, oldest);
    (void)std::snprintf(waiting, sizeof waiting,
                        "%zu cards wait (seq %llu on; the oldest read %s, %lld s ago)",
                        journal.count, static_cast<unsigned long long>(first.seq), oldest,
                        static_cast<long long>((now - first.time_ms) / 1000));
  }
  char site[192];
  if (journal.site_ms == 0) {
    (void)std::snprintf(site, sizeof site, "the site has taken none of this journal's cards");
  } else {
    char when[utc_time_size];
    utc_time_text(journal.site_ms, when);
    (void)std::snprintf(site, sizeof site, "the site last took seq %llu at %s, %lld s ago",
                        static_cast<unsigned long long>(journal.site_seq), when,
                        static_cast<long long>((now - journal.site_ms) / 1000));
  }
  (void)std::snprintf(line, sizeof line, "%s: journal %s, last seq %llu; %s; %s\n", name,
                      journal.id[0] != '\0' ? journal.id : "(no id yet)",
                      static_cast<unsigned long long>(journal.next_seq - 1), waiting, site);
  // By now the line holds its own copy of the text. Its last seq is one below next_seq: 43 to give
  // next shows as 42.
  journal_close(journal);
  return write_out(line);
}

}  // namespace

int show_journals(const char* folder) {
  // Read once, so that all ages are measured from the same moment.
  const std::int64_t now = wall_ms();
  // A folder's path cut to fit would name another folder.
  if (std::strlen(folder) > 3500) {
    say("cannot read %.60s...: a path over 3500 bytes long", folder);
    return 1;
  }
  // The longest path made here fits: 3500 bytes of folder, a slash, a 255-byte name and "/journal"
  // are 3764.
  char path[4096];
  (void)std::snprintf(path, sizeof path, "%s/journal", folder);
  if (access(path, F_OK) == 0) {
    // The label is the last part of the path: "/srv/door" shows as "door". With a slash at the end
    // nothing follows it, so the whole path is the label.
    const char* slash = std::strrchr(folder, '/');
    return show_journal(slash != nullptr && slash[1] != '\0' ? slash + 1 : folder, folder, now) ? 0
                                                                                                : 1;
  }
  DIR* dir = opendir(folder);
  if (dir == nullptr) {
    say("cannot read %s: %s", folder, std::strerror(errno));
    return 1;
  }
  char names[256][256];
  std::size_t count = 0;
  for (const dirent* entry = readdir(dir); entry != nullptr && count < 256; entry = readdir(dir)) {
    (void)std::snprintf(path, sizeof path, "%s/%.255s/journal", folder, entry->d_name);
    // The dot test also skips "." and "..". A plain file needs no test of its own: a path through
    // it does not exist.
    if (entry->d_name[0] != '.' && access(path, F_OK) == 0) {
      (void)std::snprintf(names[count++], sizeof names[0], "%s", entry->d_name);
    }
  }
  closedir(dir);
  // readdir gives no useful order. Each element is a whole 256-byte row, so the pointers qsort
  // passes are the names themselves.
  std::qsort(names, count, sizeof names[0], [](const void* a, const void* b) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
  });
  if (count == 0) {
    say("no reader's journal in %s", folder);
    return 1;
  }
  int status = 0;
  for (std::size_t i = 0; i < count; ++i) {
    (void)std::snprintf(path, sizeof path, "%s/%.255s", folder, names[i]);
    if (!show_journal(names[i], path, now)) {
      status = 1;
    }
  }
  return status;
}
