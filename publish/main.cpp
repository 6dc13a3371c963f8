// cardmon-publish: the consumer that takes a reader's cards off the board.
// It reads cardmon's lines on standard input, keeps every card in a journal
// on the board's disk with the reader's next sequence number, and sends the
// cards the site's broker has not acknowledged to it, in order, as MQTT
// messages; the reader's state goes to a retained status topic. Settings
// come from the environment (its unit's); it writes nothing on standard
// output and one line on standard error for each thing worth saying.
#include <mosquitto.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "daemon/credential.h"
#include "daemon/exit_status.h"
#include "daemon/password_file.h"
#include "daemon/program.h"
#include "daemon/stop_signals.h"
#include "publish/journal_show.h"
#include "publish/publisher.h"
#include "publish/say.h"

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

void note(const char* text) { say("%s", text); }

std::int64_t sooner(std::int64_t a, std::int64_t b) { return a < b ? a : b; }

// cardmon's output at hand: read and taken (false only when a card cannot
// be kept); *ENDED once it has ended.
bool take_input(Publisher& publisher, bool& ended) {
  static char text[65536];
  const ssize_t got = read(0, text, sizeof text);
  if (got < 0 && errno == EINTR) {
    return true;
  }
  if (got > 0) {
    if (!publisher_input(publisher, text, static_cast<std::size_t>(got))) {
      say("%s: the card cannot be kept, so no card is taken any more", publisher.journal.error);
      return false;
    }
    return true;
  }
  // The end of cardmon's output (or an error reading it: the same, cardmon
  // is gone).
  ended = true;
  if (!publisher_reader_ended(publisher)) {
    say("%s: the card cannot be kept", publisher.journal.error);
    return false;
  }
  return true;
}

// The settings, the password and the journal: 0, or the status to end with.
int start(Publisher& publisher) {
  char error[512];
  char why[4400];
  if (!read_publish_settings(environment_get, publisher.settings, error)) {
    say("%s", error);
    return status_config;
  }
  if (publisher.settings.password_file[0] != '\0' &&
      !password_file_read(publisher.settings.password_file, "the site's", publisher.password, why,
                          sizeof why)) {
    say("%s", why);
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
  return 0;
}

// Until cardmon has ended or a stop came, and then what is owed is handed
// over (for a while): the status to end with.
int run(Publisher& publisher, const StopSignals& signals) {
  bool input_open = true;
  std::int64_t leave_at = 0;  // once cardmon ended or a stop came (monotonic)
  for (;;) {
    publisher_tick(publisher);
    if (stop_signal_seen() != 0 && leave_at == 0) {
      if (!publisher_reader_ended(publisher)) {
        return 1;
      }
      leave_at = monotonic_ms() + drain_after_stop_ms;
    }
    if (leave_at != 0 && (publisher_done(publisher) || monotonic_ms() >= leave_at)) {
      return 0;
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
    const int ready = wait_until(fds, n, until, signals);
    if (ready < 0 && errno != EINTR) {
      say("cannot wait: %s", std::strerror(errno));
      return 1;
    }
    const bool link_ready = want.fd >= 0 && ready > 0;
    publisher_io(publisher, link_ready && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0,
                 link_ready && (fds[0].revents & POLLOUT) != 0);
    if (ready <= 0 || input == n || (fds[input].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
      continue;
    }
    bool ended = false;
    if (!take_input(publisher, ended)) {
      return 1;
    }
    if (ended) {
      input_open = false;
      leave_at = monotonic_ms() + drain_after_end_ms;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const FirstWord first = first_word(argc, argv);
  if (first == FirstWord::help) {
    return answer_help(usage);
  }
  if (first == FirstWord::version) {
    return answer_version("cardmon-publish", CARDMON_VERSION);
  }
  if (argc >= 2 && argc <= 3 && std::strcmp(argv[1], "--show") == 0) {
    return show_journals(argc == 3 ? argv[2] : "/var/lib/private/cardmon");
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
  const int started = start(publisher);
  if (started != 0) {
    return started;
  }
  (void)signal(SIGPIPE, SIG_IGN);
  StopSignals signals = {};
  stop_signals_catch(signals);
  mosquitto_lib_init();
  const int status = run(publisher, signals);
  publisher_close(publisher);
  mosquitto_lib_cleanup();
  return status;
}
