// cardmon-publish: the consumer that takes a reader's cards off the board.
// It reads cardmon's lines on standard input, keeps every card in a journal
// on the board's disk with the reader's next sequence number, and sends the
// cards the site's broker has not acknowledged to it, in order, as MQTT
// messages; the reader's state goes to a retained status topic. Settings
// come from the environment (its unit's); it writes nothing on standard
// output and one line on standard error for each thing worth saying.
#include <dirent.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemon/exit_status.h"
#include "daemon/password_file.h"
#include "daemon/write_all.h"
#include "publish/publisher.h"
#include "publish/say.h"
#include "wire/utc_time.h"

namespace {

// After cardmon ends: time to hand the site what is owed (the units end
// the consumer 2 s after cardmon); after a stop, less.
constexpr std::int64_t drain_after_end_ms = 1500;
constexpr std::int64_t drain_after_stop_ms = 500;

constexpr char usage[] =
    "usage: cardmon-publish [--help | --version | --show [FOLDER]]\n"
    "A reader's consumer: cardmon's lines on standard input; every card kept in the\n"
    "reader's journal, then sent to the site's MQTT broker until it has taken it.\n"
    "Settings from the environment: CARDMON_READER (the reader's name), CARDMON_SITE\n"
    "(the tunnel's socket, /run/cardmon-site/site.sock), CARDMON_JOURNAL (else\n"
    "$STATE_DIRECTORY), CARDMON_JOURNAL_CARDS, CARDMON_SITE_PASSWORD_FILE (else the\n"
    "credential site-password). --show: what each reader's journal in FOLDER\n"
    "(/var/lib/private/cardmon) keeps, read only. See cardmon-publish(1).\n";

volatile sig_atomic_t stop_signal = 0;

void on_stop(int signal) { stop_signal = signal; }

const char* environment(const char* name) { return std::getenv(name); }

void note(const char* text) { say("%s", text); }

bool write_out(const char* text) { return write_all(STDOUT_FILENO, text, std::strlen(text)); }

bool read_password(const char* path, char (&password)[1024]) {
  char why[4400];
  if (!password_file_read(path, "the site's", password, why, sizeof why)) {
    say("%s", why);
    return false;
  }
  return true;
}

std::int64_t sooner(std::int64_t a, std::int64_t b) { return a < b ? a : b; }

// One reader's journal for a person: its id, its last seq, the cards that
// wait and the oldest one's age, when the site last took one.
bool show_journal(const char* name, const char* dir, std::int64_t now) {
  static Journal journal;
  char line[5000];
  if (!journal_inspect(journal, dir)) {
    (void)std::snprintf(line, sizeof line, "%.200s: %.4000s\n", name, journal.error);
    journal_close(journal);
    write_out(line);
    return false;
  }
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
  journal_close(journal);
  return write_out(line);
}

// --show [FOLDER]: FOLDER itself when it holds a journal, else each of its
// folders that does, by name.
int show(const char* folder) {
  const std::int64_t now = wall_ms();
  // A folder's path cut to fit would name another folder.
  if (std::strlen(folder) > 3500) {
    say("cannot read %.60s...: a path over 3500 bytes long", folder);
    return 1;
  }
  char path[4096];
  (void)std::snprintf(path, sizeof path, "%s/journal", folder);
  if (access(path, F_OK) == 0) {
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
  for (dirent* entry = readdir(dir); entry != nullptr && count < 256; entry = readdir(dir)) {
    (void)std::snprintf(path, sizeof path, "%s/%.255s/journal", folder, entry->d_name);
    if (entry->d_name[0] != '.' && access(path, F_OK) == 0) {
      (void)std::snprintf(names[count++], sizeof names[0], "%s", entry->d_name);
    }
  }
  closedir(dir);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    return write_out(usage) ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    return write_out("cardmon-publish " CARDMON_VERSION "\n") ? 0 : 1;
  }
  if (argc >= 2 && argc <= 3 && std::strcmp(argv[1], "--show") == 0) {
    return show(argc == 3 ? argv[2] : "/var/lib/private/cardmon");
  }
  if (argc > 1) {
    say("%s is no option: it takes none but --help, --version and --show (its settings are in "
        "the environment)",
        argv[1]);
    return status_usage;
  }
  // The one publisher of this process; large (its journal's path, its
  // buffers), so not on the stack.
  static Publisher publisher;
  char error[512];
  if (!read_publish_settings(environment, publisher.settings, error)) {
    say("%s", error);
    return status_config;
  }
  if (publisher.settings.password_file[0] != '\0' &&
      !read_password(publisher.settings.password_file, publisher.password)) {
    return status_config;
  }
  // A file size limit makes a write fail (EFBIG) rather than kill the
  // process part way through a record.
  (void)signal(SIGXFSZ, SIG_IGN);
  if (!publisher_start(publisher, note)) {
    say("%s", publisher.journal.error);
    journal_close(publisher.journal);
    return publisher.journal.needs_person ? status_config : 1;
  }
  if (publisher.journal.count > 0) {
    say("reader %s: the journal keeps %zu cards the site has not taken (seq %llu on)",
        publisher.settings.reader, publisher.journal.count,
        static_cast<unsigned long long>(journal_card(publisher.journal, 0).seq));
  }

  struct sigaction action = {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  (void)signal(SIGPIPE, SIG_IGN);
  // The stop signals come in only while waiting (ppoll), so none falls
  // between a look at the flag and the wait.
  sigset_t blocked;
  sigset_t waiting;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigprocmask(SIG_BLOCK, &blocked, &waiting);
  sigdelset(&waiting, SIGTERM);
  sigdelset(&waiting, SIGINT);

  mosquitto_lib_init();
  bool input_open = true;
  std::int64_t leave_at = 0;  // once cardmon ended or a stop came (monotonic)
  static char text[65536];
  int status = 0;
  for (;;) {
    publisher_tick(publisher);
    if (stop_signal != 0 && leave_at == 0) {
      if (!publisher_reader_ended(publisher)) {
        status = 1;
        break;
      }
      leave_at = monotonic_ms() + drain_after_stop_ms;
    }
    if (leave_at != 0 && (publisher_done(publisher) || monotonic_ms() >= leave_at)) {
      break;
    }
    const PublisherWait want = publisher_wait(publisher);
    pollfd fds[2] = {};
    nfds_t n = 0;
    if (want.fd >= 0) {
      fds[n].fd = want.fd;
      fds[n].events = static_cast<short>(POLLIN | (want.write ? POLLOUT : 0));
      ++n;
    }
    const nfds_t input = n;
    if (input_open && leave_at == 0) {
      fds[n].fd = 0;
      fds[n].events = POLLIN;
      ++n;
    }
    const std::int64_t until = leave_at != 0 ? sooner(want.until, leave_at) : want.until;
    std::int64_t wait = until - monotonic_ms();
    wait = wait < 0 ? 0 : wait;
    const timespec timeout = {static_cast<time_t>(wait / 1000),
                              static_cast<long>(wait % 1000) * 1000000};
    const int ready = ppoll(fds, n, &timeout, &waiting);
    if (ready < 0 && errno != EINTR) {
      say("cannot wait: %s", std::strerror(errno));
      status = 1;
      break;
    }
    const bool link_ready = want.fd >= 0 && ready > 0;
    publisher_io(publisher, link_ready && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0,
                 link_ready && (fds[0].revents & POLLOUT) != 0);
    if (ready <= 0 || input == n || (fds[input].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
      continue;
    }
    const ssize_t got = read(0, text, sizeof text);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got > 0) {
      if (!publisher_input(publisher, text, static_cast<std::size_t>(got))) {
        say("%s: the card cannot be kept, so no card is taken any more", publisher.journal.error);
        status = 1;
        break;
      }
      continue;
    }
    // The end of cardmon's output (or an error reading it: the same, cardmon
    // is gone).
    input_open = false;
    if (!publisher_reader_ended(publisher)) {
      say("%s: the card cannot be kept", publisher.journal.error);
      status = 1;
      break;
    }
    leave_at = monotonic_ms() + drain_after_end_ms;
  }
  publisher_close(publisher);
  mosquitto_lib_cleanup();
  return status;
}
