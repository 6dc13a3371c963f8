// cardmon-cards: the site's logbook of cardmon's cards. It takes every
// reader's cards off the site's MQTT broker (a persistent session, QoS 1),
// each from its reader's own topic and exactly as a board writes it,
// appends each card once to the log (one JSON object per line) and flushes
// it to the disk before the broker hears it was taken: a crash at any
// moment loses nothing, the broker hands the card over again and it is
// dropped as a repeat. One line on standard error for each thing worth
// saying; nothing on standard output.
#include <fcntl.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "daemon/backoff.h"
#include "daemon/clock.h"
#include "daemon/credential.h"
#include "daemon/exit_status.h"
#include "daemon/password_file.h"
#include "daemon/unit_line.h"
#include "daemon/write_all.h"
#include "site/card_log.h"
#include "site/card_rule.h"
#include "site/card_state.h"
#include "site/cards_settings.h"
#include "site/format_text.h"
#include "site/status_book.h"
#include "wire/card_message.h"
#include "wire/topic.h"

namespace {

constexpr int keepalive_s = 30;
// Cards the broker may hand over before the logbook acknowledges one: the
// cards of one read of the socket are written with one write and one
// flush.
constexpr int receive_maximum = 100;
// A link up this long ends the episode: the next break starts at the first
// retry again.
constexpr std::int64_t settled_ms = 10000;
constexpr std::int64_t state_every_ms = 5000;

constexpr char usage[] =
    "usage: cardmon-cards LOG -h BROKER [-p PORT] --cafile CA --cert CERT --key KEY -u USER\n"
    "                     [-i CLIENT_ID] [--password-file FILE]\n"
    "       cardmon-cards --help | --version\n"
    "The site's logbook of cardmon's cards: every reader's cards from the MQTT broker\n"
    "(cardmon/+/card, over TLS), each written once to LOG, one JSON object per line,\n"
    "flushed to the disk before the broker hears it was taken; each reader's latest\n"
    "status (cardmon/+/status) in LOG.status. The password comes from FILE, else from\n"
    "the unit's credential \"password\"; the client id is USER's name unless given.\n"
    "LOG.state beside it keeps what it has taken. See cardmon-cards(1).\n";

volatile sig_atomic_t stop_signal = 0;
void on_stop(int signal) { stop_signal = signal; }

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say_repeats();

void say(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  say_repeats();
  va_list arguments;
  va_start(arguments, format);
  unit_vsay(UnitLog{"cardmon-cards", false}, format, arguments);
  va_end(arguments);
}

bool write_out(const char* text) { return write_all(STDOUT_FILENO, text, std::strlen(text)); }

bool read_password(const char* path, char (&password)[1024]) {
  char why[4400];
  if (!password_file_read(path, "the logbook's", password, why, sizeof why)) {
    say("%s", why);
    return false;
  }
  return true;
}

// Everything the loop and libmosquitto's callbacks share.
struct Logbook {
  CardsSettings settings;
  CardLog log;
  CardRule rule;
  StatusBook statuses;  // each reader's latest status, LOG.status
  char status_path[4200];
  char state_path[4200];
  std::uint64_t state_length;  // the log's length the state on the disk is of
  // The cards of the current read, written together before any
  // acknowledgement leaves (libmosquitto queues them: see main).
  char pending[receive_maximum * (card_message_max + 1) + card_message_max + 1];
  std::size_t pending_length;
  bool failed;  // the disk or the memory failed: nothing more is taken
  bool connected;
  bool down_said;  // this episode's failure is said
  bool ever_connected;
  std::int64_t up_since;
  Backoff retry;            // the wait before the next attempt at the broker
  char library_error[512];  // libmosquitto's last word on an error (OpenSSL's)
};

Logbook book;

// Repeats come in runs (a board or the broker sending again what was not
// acknowledged): one line for each run of one journal's seqs.
struct RepeatRun {
  char reader[reader_name_max + 1];
  char journal[journal_id_size];
  std::uint64_t first;
  std::uint64_t last;  // 0: no run
};
RepeatRun repeats;

void say_repeats() {
  if (repeats.last == 0) {
    return;
  }
  const RepeatRun run = repeats;
  repeats.last = 0;
  if (run.first == run.last) {
    say("repeat dropped: %s seq %llu", run.reader, static_cast<unsigned long long>(run.last));
  } else {
    say("repeats dropped: %s seq %llu-%llu", run.reader, static_cast<unsigned long long>(run.first),
        static_cast<unsigned long long>(run.last));
  }
}

void repeat(const char* reader, const char* journal, std::uint64_t seq) {
  if (repeats.last != 0 && seq == repeats.last + 1 && std::strcmp(repeats.journal, journal) == 0 &&
      std::strcmp(repeats.reader, reader) == 0) {
    repeats.last = seq;
    return;
  }
  say_repeats();
  format_text(repeats.reader, sizeof repeats.reader, "%s", reader);
  format_text(repeats.journal, sizeof repeats.journal, "%s", journal);
  repeats.first = seq;
  repeats.last = seq;
}

void on_log(mosquitto*, void*, int level, const char* text) {
  if (level == MOSQ_LOG_ERR && std::strncmp(text, "OpenSSL Error", 13) == 0 &&
      book.library_error[0] == '\0') {
    format_text(book.library_error, sizeof book.library_error, "%s", text);
  }
}

// "REASON (OpenSSL's words)" for a failure. With OpenSSL's words it is a
// TLS error, whatever the library's code: a handshake refused inside the
// connect, or in the first read after it, as the timing falls.
const char* failure(const char* reason) {
  static char text[800];
  if (book.library_error[0] != '\0') {
    format_text(text, sizeof text, "%s (%s)", mosquitto_strerror(MOSQ_ERR_TLS), book.library_error);
  } else {
    format_text(text, sizeof text, "%s", reason);
  }
  book.library_error[0] = '\0';
  return text;
}

void link_down(const char* why) {
  book.connected = false;
  const std::int64_t now = monotonic_ms();
  if (book.up_since != 0 && now - book.up_since >= settled_ms) {
    backoff_reset(book.retry);
  }
  book.up_since = 0;
  if (!book.down_said) {
    say("%s; trying again, the cards wait at the broker", why);
    book.down_said = true;
  }
  backoff_grow(book.retry, now);
}

void on_connect(mosquitto* link, void*, int rc, int, const mosquitto_property*) {
  if (rc != 0) {
    char why[900];
    format_text(why, sizeof why, "the broker at %s:%d refused the logbook as %s: %s",
                book.settings.host, book.settings.port, book.settings.user,
                mosquitto_reason_string(rc));
    link_down(why);
    mosquitto_disconnect(link);
    return;
  }
  // The cards as published, retained flag and all (a board never retains
  // one), and no retained message replayed at the subscription: the
  // statuses come from the session, in the boards' order, not from a
  // node's retained copy.
  const int options = MQTT_SUB_OPT_RETAIN_AS_PUBLISHED | MQTT_SUB_OPT_SEND_RETAIN_NEVER;
  char card_topic[topic_size];
  char status_topic[topic_size];
  (void)std::snprintf(card_topic, sizeof card_topic, "%s", topic_filter(TopicKind::card));
  (void)std::snprintf(status_topic, sizeof status_topic, "%s", topic_filter(TopicKind::status));
  char* const topics[] = {card_topic, status_topic};
  const int subscribed =
      mosquitto_subscribe_multiple(link, nullptr, 2, topics, 1, options, nullptr);
  if (subscribed != MOSQ_ERR_SUCCESS) {
    char why[900];
    format_text(why, sizeof why, "cannot subscribe to %s and %s at %s:%d: %s", card_topic,
                status_topic, book.settings.host, book.settings.port,
                mosquitto_strerror(subscribed));
    link_down(why);
    mosquitto_disconnect(link);
    return;
  }
  book.connected = true;
  book.up_since = monotonic_ms();
  if (book.down_said || !book.ever_connected) {
    say("connected to the broker at %s:%d as %s", book.settings.host, book.settings.port,
        book.settings.user);
  }
  book.down_said = false;
  book.ever_connected = true;
}

// The broker's answer to the subscriptions: a refusal is its rules' (the
// logbook's user without "topic read cardmon/+/card"), said once per
// connection; the logbook would otherwise wait for cards that never come.
void on_subscribe(mosquitto*, void*, int, int count, const int* granted,
                  const mosquitto_property*) {
  const char* const names[] = {topic_filter(TopicKind::card), topic_filter(TopicKind::status)};
  for (int i = 0; i < count && i < 2; ++i) {
    if (granted[i] >= 0x80) {
      say("the broker at %s:%d refused the subscription to %s as %s: %s (its rules must let the "
          "user read %s)",
          book.settings.host, book.settings.port, names[i], book.settings.user,
          mosquitto_reason_string(granted[i]), names[i]);
    }
  }
}

void on_disconnect(mosquitto*, void*, int rc, const mosquitto_property*) {
  // (Its own goodbye at a stop, or a refusal already said.)
  if (!book.connected || stop_signal != 0) {
    book.connected = false;
    return;
  }
  char why[900];
  format_text(why, sizeof why, "lost the broker at %s:%d: %s", book.settings.host,
              book.settings.port,
              failure(rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc)));
  link_down(why);
}

// The cards taken so far on the disk, and the statuses; false (the
// logbook then ends, with nothing more acknowledged) when they cannot be.
bool flush_pending() {
  if (book.statuses.changed) {
    char error[4400];
    if (!status_book_save(book.statuses, book.status_path, error, sizeof error)) {
      say("%s: the logbook ends; the statuses it has not written are not acknowledged, the "
          "broker keeps them",
          error);
      book.failed = true;
      return false;
    }
    book.statuses.changed = false;
  }
  if (book.pending_length == 0) {
    return true;
  }
  if (!card_log_append(book.log, book.pending, book.pending_length)) {
    say("%s: the logbook ends; the cards it has not written are not acknowledged, the broker "
        "keeps them",
        book.log.error);
    book.failed = true;
    return false;
  }
  book.pending_length = 0;
  return true;
}

void refuse(const char* reader, const char* why) {
  say("refused a message on cardmon/%s/card: %s; not in the log", reader, why);
}

// A reader's status: kept if it is newer, by the board's order, than the
// one kept (its place among the reader's cards, then its time).
void take_status(const char* reader, const char* payload, std::size_t length) {
  StatusMessage status = {};
  const char* wrong = read_status_message(payload, length, status);
  if (wrong == nullptr && std::strcmp(status.reader, reader) != 0) {
    wrong = "its reader is not the topic's";
  }
  if (wrong != nullptr) {
    say("refused a message on cardmon/%s/status: not a status as a board writes one (%s)", reader,
        wrong);
    return;
  }
  if (status_book_take(book.statuses, status, payload, length) == StatusVerdict::no_room) {
    say("no memory for %s's status: the logbook ends; the status waits at the broker", reader);
    book.failed = true;
  }
}

void take(const char* topic, const char* payload, std::size_t length, bool retained) {
  // cardmon/NAME/card or /status: the reader is the topic's, the one the
  // broker's rules let only that reader's credentials publish to.
  char reader[reader_name_max + 1] = {};
  TopicKind kind = TopicKind::card;
  if (!topic_read(topic, reader, kind)) {
    say("refused a message on a topic that names no reader; not in the log");
    return;
  }
  if (kind == TopicKind::status) {
    // (Retained as a board publishes it.)
    take_status(reader, payload, length);
    return;
  }
  if (retained) {
    refuse(reader,
           "it is retained (a board never retains a card: an old message, not a card read now)");
    return;
  }
  if (length > card_message_max) {
    char why[120];
    format_text(why, sizeof why, "%zu bytes, more than any card", length);
    refuse(reader, why);
    return;
  }
  CardMessage card = {};
  const char* wrong = read_card_message(payload, length, card);
  if (wrong != nullptr) {
    char why[200];
    format_text(why, sizeof why, "not a card as a board writes one (%s)", wrong);
    refuse(reader, why);
    return;
  }
  if (std::strcmp(card.reader, reader) != 0) {
    char why[200];
    format_text(why, sizeof why, "its reader is %s, not the topic's", card.reader);
    refuse(reader, why);
    return;
  }
  switch (card_rule_take(book.rule, reader, card.journal, card.seq, monotonic_ms())) {
    case Verdict::repeat:
      repeat(reader, card.journal, card.seq);
      return;
    case Verdict::no_room:
      // Not taken and not to be acknowledged: the link goes, the card comes
      // again.
      say("no memory for %s's journal %s: the logbook ends; the card waits at the broker", reader,
          card.journal);
      book.failed = true;
      return;
    case Verdict::late:
      say("late at %s: seq %llu, said lost before, taken", reader,
          static_cast<unsigned long long>(card.seq));
      break;
    case Verdict::taken:
      break;
  }
  // (Cards sent at QoS 0 are not bounded by the receive maximum.)
  if (book.pending_length + length + 1 > sizeof book.pending && !flush_pending()) {
    return;
  }
  std::memcpy(book.pending + book.pending_length, payload, length);
  book.pending_length += length;
  book.pending[book.pending_length++] = '\n';
}

void on_message(mosquitto*, void*, const mosquitto_message* message, const mosquitto_property*) {
  if (book.failed) {
    return;
  }
  take(message->topic, static_cast<const char*>(message->payload),
       static_cast<std::size_t>(message->payloadlen), message->retain);
}

void say_lost(const CardStream& stream, SeqRange gap, void*) {
  if (gap.first == gap.last) {
    say("lost at %s: seq %llu", stream.reader, static_cast<unsigned long long>(gap.first));
  } else {
    say("lost at %s: seq %llu-%llu", stream.reader, static_cast<unsigned long long>(gap.first),
        static_cast<unsigned long long>(gap.last));
  }
}

bool save_state() {
  char error[4400];
  if (!card_state_save(book.rule, book.log.length, book.state_path, error, sizeof error)) {
    say("%s", error);
    return false;
  }
  book.rule.changed = false;
  book.state_length = book.log.length;
  return true;
}

// The log's lines after what the state knows, taken into the rule.
bool take_line(const char* text, std::size_t length, void* data) {
  auto& at = *static_cast<std::uint64_t*>(data);
  CardMessage card = {};
  const char* wrong = read_card_message(text, length, card);
  if (wrong != nullptr) {
    say("the line at byte %llu of %s is not a card as a board writes one (%s): the log was "
        "changed by another hand; move it and its state aside to begin a new one",
        static_cast<unsigned long long>(at), book.log.path, wrong);
    at = UINT64_MAX;
    return false;
  }
  card_rule_take(book.rule, card.reader, card.journal, card.seq, monotonic_ms());
  at += length + 1;
  return true;
}

int recover() {
  format_text(book.status_path, sizeof book.status_path, "%.4000s.status", book.log.path);
  char statuses_error[4400];
  if (!status_book_load(book.statuses, book.status_path, statuses_error, sizeof statuses_error)) {
    // Only the statuses: the next ones of each reader mend it.
    say("%s: the statuses after it are taken afresh", statuses_error);
    book.statuses.changed = true;
  }
  format_text(book.state_path, sizeof book.state_path, "%.4000s.state", book.log.path);
  char error[4400];
  std::uint64_t from = 0;
  if (!card_state_load(book.rule, from, book.state_path, monotonic_ms(), error, sizeof error)) {
    if (access(book.state_path, F_OK) == 0) {
      say("%s: reading the whole log", error);
    } else if (book.log.length > 0) {
      say("no state beside %s (%s): reading the whole log", book.log.path, book.state_path);
    }
    from = 0;
  } else if (from > book.log.length) {
    say("%s is of a longer log than %s: reading the whole log", book.state_path, book.log.path);
    card_rule_free(book.rule);
    from = 0;
  }
  if (from > 0) {
    char before = 0;
    if (pread(book.log.fd, &before, 1, static_cast<off_t>(from - 1)) != 1 || before != '\n') {
      say("%s does not end where a line of %s does: reading the whole log", book.state_path,
          book.log.path);
      card_rule_free(book.rule);
      from = 0;
    }
  }
  std::uint64_t at = from;
  if (!card_log_read(book.log, from, take_line, &at)) {
    say("%s", book.log.error);
    return 1;
  }
  if (at == UINT64_MAX) {
    return status_config;
  }
  book.state_length = from;
  if (from != book.log.length || book.rule.changed || access(book.state_path, F_OK) != 0) {
    if (!save_state()) {
      return 1;
    }
  }
  return 0;
}

// A read, write or keep-alive of the link failed (RC): said as a lost link
// when it was up, else as a connection that did not come about (a TLS
// handshake refused).
void link_failed(int rc) {
  if (book.connected) {
    on_disconnect(nullptr, nullptr, rc, nullptr);
    return;
  }
  if (backoff_waiting(book.retry, monotonic_ms())) {
    return;  // already said and planned (a refusal in the CONNACK)
  }
  char why[900];
  format_text(why, sizeof why, "cannot reach the broker at %s:%d: %s", book.settings.host,
              book.settings.port,
              failure(rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc)));
  link_down(why);
}

bool connect_link(mosquitto* link, const sigset_t& open) {
  mosquitto_property* properties = nullptr;
  // The session outlives every break: the broker keeps the cards (up to its
  // own bound).
  mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL, UINT32_MAX);
  // A stop may end a connect that hangs.
  sigset_t blocked;
  sigprocmask(SIG_SETMASK, &open, &blocked);
  const int rc = mosquitto_connect_bind_v5(link, book.settings.host, book.settings.port,
                                           keepalive_s, nullptr, properties);
  const int error = errno;
  sigprocmask(SIG_SETMASK, &blocked, nullptr);
  mosquitto_property_free_all(&properties);
  if (rc == MOSQ_ERR_SUCCESS) {
    return true;
  }
  if (stop_signal != 0) {
    return false;  // a stop that ended the connect: nothing to say
  }
  char why[900];
  format_text(why, sizeof why, "cannot reach the broker at %s:%d: %s", book.settings.host,
              book.settings.port,
              failure(rc == MOSQ_ERR_ERRNO ? std::strerror(error) : mosquitto_strerror(rc)));
  link_down(why);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  char error[600];
  if (!read_cards_settings(argc, argv, book.settings, error, sizeof error)) {
    say("%s", error);
    return status_usage;
  }
  if (book.settings.help) {
    return write_out(usage) ? 0 : 1;
  }
  if (book.settings.version) {
    return write_out("cardmon-cards " CARDMON_VERSION "\n") ? 0 : 1;
  }
  static char password[1024];
  char credential[4200] = {};
  const char* password_file = credential_file(book.settings.password_file, "password",
                                              environment_get, credential, sizeof credential);
  if (password_file == nullptr) {
    say("no password: --password-file FILE, or the unit's credential \"password\" "
        "(LoadCredential=password:...)");
    return status_usage;
  }
  if (!read_password(password_file, password)) {
    return status_config;
  }
  const char* const files[] = {book.settings.cafile, book.settings.cert, book.settings.key};
  for (const char* file : files) {
    if (access(file, R_OK) != 0) {
      say("cannot read %s: %s", file, std::strerror(errno));
      return status_config;
    }
  }
  // A file size limit makes a write fail (EFBIG) rather than kill the
  // process part way through a line.
  (void)signal(SIGXFSZ, SIG_IGN);
  (void)signal(SIGPIPE, SIG_IGN);
  if (!card_log_open(book.log, book.settings.log)) {
    say("%s", book.log.error);
    return book.log.needs_person ? status_config : 1;
  }
  const int recovered = recover();
  if (recovered != 0) {
    card_rule_free(book.rule);
    card_log_close(book.log);
    return recovered;
  }

  struct sigaction action = {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigset_t blocked;
  sigset_t open;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigprocmask(SIG_BLOCK, &blocked, &open);
  sigdelset(&open, SIGTERM);
  sigdelset(&open, SIGINT);

  mosquitto_lib_init();
  // A session that outlives the connection (clean start off).
  mosquitto* link = mosquitto_new(book.settings.client_id, false, nullptr);
  if (link == nullptr) {
    say("cannot make the broker's client: %s", std::strerror(errno));
    card_rule_free(book.rule);
    card_log_close(book.log);
    return 1;
  }
  // What matters most: libmosquitto acknowledges a card (PUBACK) as it
  // hands it over, before the program has written it. Told that other
  // threads drive it, it only queues the acknowledgement, and it leaves
  // with the next mosquitto_loop_write: called here only once the cards of
  // the read are on the disk.
  mosquitto_threaded_set(link, true);
  mosquitto_int_option(link, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_int_option(link, MOSQ_OPT_RECEIVE_MAXIMUM, receive_maximum);
  mosquitto_username_pw_set(link, book.settings.user, password);
  std::memset(password, 0, sizeof password);
  if (mosquitto_tls_set(link, book.settings.cafile, nullptr, book.settings.cert, book.settings.key,
                        nullptr) != MOSQ_ERR_SUCCESS ||
      mosquitto_tls_opts_set(link, 1, nullptr, nullptr) != MOSQ_ERR_SUCCESS) {
    say("cannot use %s, %s and %s for TLS", book.settings.cafile, book.settings.cert,
        book.settings.key);
    mosquitto_destroy(link);
    mosquitto_lib_cleanup();
    card_rule_free(book.rule);
    card_log_close(book.log);
    return status_config;
  }
  mosquitto_log_callback_set(link, on_log);
  mosquitto_connect_v5_callback_set(link, on_connect);
  mosquitto_disconnect_v5_callback_set(link, on_disconnect);
  mosquitto_message_v5_callback_set(link, on_message);
  mosquitto_subscribe_v5_callback_set(link, on_subscribe);
  book.retry = Backoff{};

  int status = 0;
  bool linked = false;  // a connection made, whether or not its CONNACK came
  std::int64_t next_tick = monotonic_ms();
  std::int64_t saved_at = monotonic_ms();
  while (stop_signal == 0) {
    const std::int64_t now = monotonic_ms();
    if (!linked && !backoff_waiting(book.retry, now)) {
      linked = connect_link(link, open);
    }
    if (now >= next_tick) {
      say_repeats();
      card_rule_close_gaps(book.rule, now, say_lost, nullptr);
      if (linked) {
        const int rc = mosquitto_loop_misc(link);
        if (rc != MOSQ_ERR_SUCCESS) {
          linked = false;
          link_failed(rc);
        }
      }
      next_tick = now + 1000;
    }
    if ((book.rule.changed || book.state_length != book.log.length) &&
        now - saved_at >= state_every_ms) {
      // Saved now and then: a start reads the lines since.
      save_state();
      saved_at = now;
    }
    if (linked && mosquitto_socket(link) < 0) {
      linked = false;
      link_failed(MOSQ_ERR_CONN_LOST);
    }
    pollfd fd = {};
    nfds_t n = 0;
    if (linked) {
      fd.fd = mosquitto_socket(link);
      fd.events = static_cast<short>(POLLIN | (mosquitto_want_write(link) ? POLLOUT : 0));
      n = 1;
    }
    std::int64_t until = next_tick;
    if (!linked && book.retry.until < until) {
      until = book.retry.until;
    }
    std::int64_t wait = until - monotonic_ms();
    wait = wait < 0 ? 0 : wait;
    const timespec timeout = {static_cast<time_t>(wait / 1000),
                              static_cast<long>(wait % 1000) * 1000000};
    const int ready = ppoll(&fd, n, &timeout, &open);
    if (ready < 0 && errno != EINTR) {
      say("cannot wait: %s", std::strerror(errno));
      status = 1;
      break;
    }
    if (ready <= 0) {
      continue;
    }
    // Every packet there is to read (libmosquitto reads one a call, and
    // what TLS has already decrypted), up to a window's worth: their cards
    // go to the disk with one write and one flush.
    for (int packets = 0; linked && (fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                          packets < receive_maximum && !book.failed;
         ++packets) {
      const int rc = mosquitto_loop_read(link, 1);
      if (rc != MOSQ_ERR_SUCCESS) {
        linked = false;
        link_failed(rc);
        break;
      }
      fd.fd = mosquitto_socket(link);
      fd.events = POLLIN;
      fd.revents = 0;
      if (fd.fd < 0 || poll(&fd, 1, 0) <= 0) {
        break;
      }
    }
    // The cards of this read on the disk, then (and only then) their
    // acknowledgements may go.
    if (!flush_pending() || book.failed) {
      status = 1;
      break;
    }
    if (linked && mosquitto_want_write(link)) {
      const int rc = mosquitto_loop_write(link, 1);
      if (rc != MOSQ_ERR_SUCCESS) {
        linked = false;
        link_failed(rc);
      }
    }
  }
  if (status == 0 && linked) {
    book.connected = false;
    // The acknowledgements of what is written, then a clean goodbye (the
    // session stays).
    mosquitto_disconnect_v5(link, 0, nullptr);
    for (int i = 0; i < 10 && mosquitto_want_write(link); ++i) {
      if (mosquitto_loop_write(link, 1) != MOSQ_ERR_SUCCESS) {
        break;
      }
    }
  }
  if (status == 0 && (book.rule.changed || book.state_length != book.log.length) && !save_state()) {
    status = 1;
  }
  mosquitto_destroy(link);
  mosquitto_lib_cleanup();
  card_log_close(book.log);
  card_rule_free(book.rule);
  status_book_free(book.statuses);
  return status;
}
