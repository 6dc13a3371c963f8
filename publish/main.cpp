// cardmon-publish: the consumer that takes a reader's cards off the board.
// It reads cardmon's lines on standard input, keeps every card in a journal
// on the board's disk with the reader's next sequence number, and sends the
// cards the site's broker has not acknowledged to it, in order, as MQTT
// messages; the reader's state goes to a retained status topic. Settings
// come from the environment (its unit's); it writes nothing on standard
// output and one line on standard error for each thing worth saying.
#include <fcntl.h>
#include <mosquitto.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "publish/publisher.h"

namespace {

constexpr int status_config = 78;  // as cardmon-check: a restart cannot mend it
constexpr std::size_t longest_line = status_size - 1;
// After cardmon ends: time to hand the site what is owed (the units end
// the consumer 2 s after cardmon); after a stop, less.
constexpr std::int64_t drain_after_end_ms = 1500;
constexpr std::int64_t drain_after_stop_ms = 500;

volatile sig_atomic_t stop_signal = 0;

void on_stop(int signal) { stop_signal = signal; }

const char* environment(const char* name) { return std::getenv(name); }

void note(const char* text) { say("%s", text); }

bool read_password(const char* path, char (&password)[1024]) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    say("cannot read the site's password from %s: %s", path, std::strerror(errno));
    return false;
  }
  std::size_t used = 0;
  for (;;) {
    const ssize_t n = read(fd, password + used, sizeof password - 1 - used);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      say("cannot read the site's password from %s: %s", path, std::strerror(errno));
      close(fd);
      return false;
    }
    if (n == 0) {
      break;
    }
    used += static_cast<std::size_t>(n);
    if (used == sizeof password - 1) {
      say("the site's password in %s is longer than %zu bytes", path, sizeof password - 2);
      close(fd);
      return false;
    }
  }
  close(fd);
  while (used > 0 && (password[used - 1] == '\n' || password[used - 1] == '\r')) {
    --used;
  }
  password[used] = '\0';
  if (used == 0 || std::memchr(password, '\0', used) != nullptr) {
    say("the site's password file %s is empty or not text", path);
    return false;
  }
  return true;
}

// Hands each whole line in TEXT to the publisher and keeps a partial tail;
// a line longer than any of cardmon's goes as a status, cut.
bool take_lines(Publisher& publisher, char* text, std::size_t& used) {
  std::size_t start = 0;
  for (;;) {
    const char* newline = static_cast<const char*>(std::memchr(text + start, '\n', used - start));
    std::size_t end = newline != nullptr ? static_cast<std::size_t>(newline - text) : used;
    if (newline == nullptr && used - start < longest_line) {
      break;
    }
    if (newline == nullptr) {
      end = start + longest_line;
    }
    std::size_t length = end - start;
    if (length > 0 && text[start + length - 1] == '\r') {
      --length;
    }
    if (length > 0 && !publisher_line(publisher, text + start, length)) {
      return false;
    }
    start = newline != nullptr ? end + 1 : end;
  }
  std::memmove(text, text + start, used - start);
  used -= start;
  return true;
}

std::int64_t clamp(std::int64_t wait, std::int64_t until) {
  const std::int64_t left = until - now_ms();
  return left < 0 ? 0 : (left < wait ? left : wait);
}

}  // namespace

int main() {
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
  if (!journal_open(publisher.journal, publisher.settings.journal_dir,
                    publisher.settings.journal_cards, note)) {
    say("%s", publisher.journal.error);
    return status_config;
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
  signal(SIGPIPE, SIG_IGN);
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
  publisher_start(publisher);
  bool input_open = true;
  std::int64_t leave_at = 0;  // once cardmon ended or a stop came
  static char text[2 * status_size];
  std::size_t used = 0;
  int status = 0;
  for (;;) {
    publisher_tick(publisher);
    if (stop_signal != 0 && leave_at == 0) {
      publisher_reader_ended(publisher);
      leave_at = now_ms() + drain_after_stop_ms;
    }
    if (leave_at != 0 && (publisher_done(publisher) || now_ms() >= leave_at)) {
      break;
    }
    pollfd fds[2] = {};
    nfds_t n = 0;
    const int socket = publisher.link != nullptr ? mosquitto_socket(publisher.link) : -1;
    if (socket >= 0) {
      fds[n].fd = socket;
      fds[n].events =
          static_cast<short>(POLLIN | (mosquitto_want_write(publisher.link) ? POLLOUT : 0));
      ++n;
    }
    const nfds_t input = n;
    if (input_open && leave_at == 0) {
      fds[n].fd = 0;
      fds[n].events = POLLIN;
      ++n;
    }
    // A second at most: the library's keepalive; sooner for a retry, the
    // reader settling, the end of a drain.
    std::int64_t wait = 1000;
    if (publisher.link == nullptr) {
      wait = clamp(wait, publisher.retry_at);
    }
    if (publisher.reader == ReaderState::starting) {
      wait = clamp(wait, publisher.started_at + settle_ms);
    }
    if (leave_at != 0) {
      wait = clamp(wait, leave_at);
    }
    const timespec timeout = {static_cast<time_t>(wait / 1000),
                              static_cast<long>(wait % 1000) * 1000000};
    const int ready = ppoll(fds, n, &timeout, &waiting);
    if (ready < 0 && errno != EINTR) {
      say("cannot wait: %s", std::strerror(errno));
      status = 1;
      break;
    }
    const bool link_ready = socket >= 0 && ready > 0;
    publisher_io(publisher, link_ready && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0,
                 link_ready && (fds[0].revents & POLLOUT) != 0);
    if (ready <= 0 || input == n || (fds[input].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
      continue;
    }
    const ssize_t got = read(0, text + used, sizeof text - used);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got > 0) {
      used += static_cast<std::size_t>(got);
      if (!take_lines(publisher, text, used)) {
        say("%s: the card cannot be kept, so no card is taken any more", publisher.journal.error);
        status = 1;
        break;
      }
      continue;
    }
    // The end of cardmon's output (or an error reading it: the same, cardmon
    // is gone). A last line without its end is still a line.
    input_open = false;
    if (used > 0) {
      text[used++] = '\n';
      if (!take_lines(publisher, text, used)) {
        say("%s: the card cannot be kept", publisher.journal.error);
        status = 1;
        break;
      }
    }
    publisher_reader_ended(publisher);
    leave_at = now_ms() + drain_after_end_ms;
  }
  publisher_close(publisher);
  journal_close(publisher.journal);
  mosquitto_lib_cleanup();
  return status;
}
