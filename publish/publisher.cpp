#include "publish/publisher.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <sys/timex.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "daemon/notify.h"
#include "publish/cardmon_line.h"
#include "publish/link_count.h"
#include "publish/say.h"
#include "wire/payload.h"
#include "wire/topic.h"
#include "wire/utc_time.h"

namespace {

constexpr int keepalive_s = 30;
// A link up this long without a refusal has proved itself: the backoff
// starts again from its first step. (Not at the CONNACK: a broker that
// refuses a publish by closing the connection answers every CONNACK.)
constexpr std::int64_t link_proved_ms = 10000;
// Cards of one read kept with one write and one flush.
constexpr std::size_t batch_cards = 256;

// About the site: the same line twice in a row is said once (a site away
// for a day is one line, not one per retry).
void say_once(Publisher& publisher, const char* format, ...) __attribute__((format(printf, 2, 3)));
void say_once(Publisher& publisher, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  char text[sizeof publisher.voice.said];
  va_list arguments;
  va_start(arguments, format);
  (void)std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (std::strcmp(text, publisher.voice.said) == 0) {
    return;
  }
  std::memcpy(publisher.voice.said, text, sizeof text);
  say("%s", text);
}

// Whether this process may ask the kernel about the clock: not under a
// system-call filter (a unit's SystemCallFilter= kills a process for
// adjtimex, and ProtectClock= refuses it).
bool kernel_clock_allowed() {
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  char text[4096];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) {
    return false;
  }
  text[n] = '\0';
  const char* seccomp = std::strstr(text, "\nSeccomp:");
  if (seccomp == nullptr) {
    return false;
  }
  seccomp += std::strlen("\nSeccomp:");
  while (*seccomp == ' ' || *seccomp == '\t') {
    ++seccomp;
  }
  return *seccomp == '0';
}

// Whether the board's clock is set: the kernel's flag (what timedatectl
// shows as "System clock synchronized"); in a unit's sandbox, which keeps
// the clock's calls from it, the mark systemd-timesyncd leaves once it has
// set the clock since the boot.
bool clock_synced(const Publisher& publisher) {
  if (publisher.kernel_clock) {
    timex query = {};
    if (adjtimex(&query) >= 0) {
      return (query.status & STA_UNSYNC) == 0;
    }
  }
  return access("/run/systemd/timesync/synchronized", F_OK) == 0;
}

void set_status(Publisher& publisher, const char* text, std::size_t length) {
  if (length > status_text_max) {
    length = status_text_max;
  }
  if (text != publisher.status.text) {
    std::memcpy(publisher.status.text, text, length);
  }
  publisher.status.text_length = length;
  const StatusEvent event = {publisher.journal.next_seq - 1, wall_ms(),
                             clock_synced(publisher),        publisher.site.number,
                             ++publisher.status.said,        false};
  publisher.status.length = status_payload(publisher.settings.reader, publisher.journal.id, text,
                                           length, event, publisher.status.payload);
  ++publisher.status.version;
}

// The unit's status line (systemctl status): connected, or the site away
// since when and how many cards wait; told when it changes, at most once a
// second.
void tell_systemd(Publisher& publisher) {
  const std::int64_t now = monotonic_ms();
  if (publisher.voice.told_at != 0 && now - publisher.voice.told_at < 1000) {
    return;
  }
  char text[sizeof publisher.voice.told];
  const std::size_t waiting = publisher.journal.count;
  if (publisher.voice.away_since == 0) {
    (void)std::snprintf(text, sizeof text,
                        "reader %s: connected to the site; %zu cards on their way",
                        publisher.settings.reader, waiting);
  } else {
    char since[utc_time_size];
    utc_time_text(publisher.voice.away_since, since);
    (void)std::snprintf(text, sizeof text,
                        "reader %s: the site away since %s; %zu cards wait in the journal",
                        publisher.settings.reader, since, waiting);
  }
  if (std::strcmp(text, publisher.voice.told) == 0) {
    return;
  }
  std::memcpy(publisher.voice.told, text, sizeof text);
  publisher.voice.told_at = now;
  notify_status(text);
}

void drop_link(Publisher& publisher) {
  if (publisher.site.mqtt != nullptr) {
    mosquitto_destroy(publisher.site.mqtt);
    publisher.site.mqtt = nullptr;
  }
  if (publisher.voice.away_since == 0) {
    publisher.voice.away_since = wall_ms();
  }
  publisher.site.state = LinkState::none;
  publisher.site.answered = false;
  publisher.window.count = 0;
  publisher.window.next_to_send = 0;
  publisher.status.sent = 0;
  publisher.status.mid = -1;
  hold_new_link(publisher.hold);
  backoff_grow(publisher.site.retry, monotonic_ms());
}

void pump(Publisher& publisher) {
  if (publisher.site.state != LinkState::connected) {
    return;
  }
  mosquitto* link = publisher.site.mqtt;
  char cards[topic_size];
  topic_text(publisher.settings.reader, TopicKind::card, cards);
  const Journal& journal = publisher.journal;
  const std::int64_t now = monotonic_ms();
  const bool holding = hold_holding(publisher.hold, now);
  if (hold_resend_now(publisher.hold, now, publisher.window.count)) {
    // The cards answered "not now" go again, each once: none is in flight.
    publisher.window.next_to_send = 0;
  }
  for (std::size_t i = 0; !holding && !publisher.hold.resend && i < journal.count &&
                          publisher.window.count < publisher.window.size;
       ++i) {
    const CardEvent& card = journal_card(journal, i);
    if (card.seq < publisher.window.next_to_send) {
      continue;
    }
    char payload[card_payload_size];
    const std::size_t length = card_payload(publisher.settings.reader, journal.id, card, payload);
    int mid = 0;
    if (mosquitto_publish_v5(link, &mid, cards, static_cast<int>(length), payload, 1, false,
                             nullptr) != MOSQ_ERR_SUCCESS) {
      break;  // the link went: on_disconnect has it
    }
    publisher.window.cards[publisher.window.count++] = InFlight{mid, card.seq};
    publisher.window.next_to_send = card.seq + 1;
  }
  // The status after the cards read before it: once the last of them is
  // sent, not while some wait for room in the window. One at a time: a
  // newer status waits for the one on its way, and replaces any older
  // one that waits (a flood of lines costs one status, not one each).
  const bool all_sent = journal.count == 0 || journal_card(journal, journal.count - 1).seq <
                                                  publisher.window.next_to_send;
  if (all_sent && publisher.status.length > 0 && publisher.status.mid < 0 &&
      publisher.status.sent != publisher.status.version &&
      publisher.status.taken != publisher.status.version) {
    char status[topic_size];
    topic_text(publisher.settings.reader, TopicKind::status, status);
    int mid = 0;
    if (mosquitto_publish_v5(link, &mid, status, static_cast<int>(publisher.status.length),
                             publisher.status.payload, 1, true, nullptr) == MOSQ_ERR_SUCCESS) {
      publisher.status.sent = publisher.status.version;
      publisher.status.mid = mid;
    }
  }
}

void on_connect(mosquitto*, void* data, int rc, int, const mosquitto_property* properties) {
  auto& publisher = *static_cast<Publisher*>(data);
  publisher.site.answered = true;
  // MQTT 5: no receive maximum given is 65535.
  std::uint16_t receive_maximum = 65535;
  mosquitto_property_read_int16(properties, MQTT_PROP_RECEIVE_MAXIMUM, &receive_maximum, false);
  publisher.window.size = receive_maximum == 0
                              ? 1
                              : (receive_maximum < in_flight_max ? receive_maximum : in_flight_max);
  if (rc != 0) {
    say_once(publisher, "the site refused the connection as reader %s: %s",
             publisher.settings.reader, mosquitto_reason_string(rc));
    publisher.site.state = LinkState::broken;
    return;
  }
  publisher.site.state = LinkState::connected;
  publisher.site.up_at = monotonic_ms();
  publisher.voice.away_since = 0;
  // Each new link says the status again, made anew: the will of an
  // earlier link (made at its connection, sent when the broker saw it go,
  // perhaps only now) may have replaced it, and by its "after" and time a
  // site tells this one as the newer.
  publisher.status.taken = 0;
  if (publisher.status.length > 0) {
    set_status(publisher, publisher.status.text, publisher.status.text_length);
  }
  const std::size_t owed = publisher.journal.count;
  // In an episode of refusals nothing is said: the same refusal follows,
  // or "the site takes the cards again".
  const bool quiet = publisher.site.refused || publisher.hold.held;
  if (!quiet && owed > 0) {
    say_once(publisher,
             "connected to the site; sending the %zu cards it has not taken (seq %llu on)", owed,
             static_cast<unsigned long long>(journal_card(publisher.journal, 0).seq));
  } else if (!quiet) {
    say_once(publisher, "connected to the site");
  }
  pump(publisher);
}

void on_publish(mosquitto*, void* data, int mid, int reason, const mosquitto_property*) {
  auto& publisher = *static_cast<Publisher*>(data);
  if (mid == publisher.status.mid) {
    publisher.status.mid = -1;
    if (reason < 0x80) {
      // (Retained: kept even when no subscriber has it.)
      publisher.status.taken = publisher.status.sent;
    } else {
      // Not sent again on this link: the same refusal would follow.
      publisher.status.taken = publisher.status.sent;
      say_once(publisher, "the site refused the status of reader %s: %s", publisher.settings.reader,
               mosquitto_reason_string(reason));
    }
    pump(publisher);  // a newer status may wait
    return;
  }
  int i = 0;
  while (i < publisher.window.count && publisher.window.cards[i].mid != mid) {
    ++i;
  }
  if (i == publisher.window.count) {
    return;
  }
  const std::uint64_t seq = publisher.window.cards[i].seq;
  publisher.window.cards[i] = publisher.window.cards[--publisher.window.count];
  if (reason == MQTT_RC_NOT_AUTHORIZED) {
    // The site's rules: it stays in the journal and goes again on a new
    // link, after the backoff.
    say_once(publisher, "the site refused card seq %llu on cardmon/%s/card: %s",
             static_cast<unsigned long long>(seq), publisher.settings.reader,
             mosquitto_reason_string(reason));
    publisher.site.state = LinkState::broken;
    publisher.site.refused = true;
    return;
  }
  if (reason == MQTT_RC_NO_MATCHING_SUBSCRIBERS || reason >= 0x80) {
    // Not taken: nobody at the site has it (no subscriber, or a session
    // that expired), or the broker could not keep it (a queue's node
    // gone). It stays in the journal; the cards go again after the
    // backoff, on this link.
    if (hold_not_now(publisher.hold, monotonic_ms())) {
      if (reason == MQTT_RC_NO_MATCHING_SUBSCRIBERS) {
        say_once(
            publisher,
            "no subscriber at the site takes the cards of reader %s (card seq %llu: %s; the "
            "site's logbook has no session): they wait in the journal and go again until one does",
            publisher.settings.reader, static_cast<unsigned long long>(seq),
            mosquitto_reason_string(reason));
      } else {
        say_once(publisher,
                 "the site could not take the cards of reader %s (card seq %llu: %s): they wait in "
                 "the journal and go again",
                 publisher.settings.reader, static_cast<unsigned long long>(seq),
                 mosquitto_reason_string(reason));
      }
    }
    return;
  }
  publisher.site.closes = 0;
  if (hold_taken(publisher.hold)) {
    say_once(publisher, "the site takes the cards again");
  }
  if (!journal_taken(publisher.journal, seq, wall_ms())) {
    // Cut back to its last whole record: at worst the card goes again.
    say("%s", publisher.journal.error);
  }
  pump(publisher);
}

void say_no_answer(Publisher& publisher) {
  say_once(publisher,
           "no answer from the site through %s (the tunnel could not reach the site's broker, "
           "the broker is down, or its TLS refused the board's certificate: journalctl -u "
           "cardmon-site); the cards wait in the journal",
           publisher.settings.site);
}

void on_disconnect(mosquitto*, void* data, int rc, const mosquitto_property*) {
  auto& publisher = *static_cast<Publisher*>(data);
  if (publisher.site.state != LinkState::broken && rc != 0) {
    if (!publisher.site.answered) {
      say_no_answer(publisher);
    } else if (publisher.site.state == LinkState::connected &&
               (publisher.window.count > 0 || publisher.status.mid >= 0) &&
               monotonic_ms() - publisher.site.up_at < link_proved_ms &&
               ++publisher.site.closes >= 2) {
      // Closed without a word as soon as it was up or had published, on
      // two links in a row: how a broker such as RabbitMQ refuses a
      // publish its rules forbid. (Once is as likely a node that died or
      // another client that took the reader's id: said as a link lost.)
      publisher.site.refused = true;
      say_once(publisher,
               "the site closed the connection of reader %s as soon as it published: most likely "
               "the site's rules do not let %s publish on cardmon/%s/card or cardmon/%s/status; "
               "the cards wait in the journal",
               publisher.settings.reader, publisher.settings.reader, publisher.settings.reader,
               publisher.settings.reader);
    } else {
      say_once(publisher, "lost the site: %s; the cards wait in the journal",
               mosquitto_strerror(rc));
    }
  }
  publisher.site.state = LinkState::broken;
}

void connect_site(Publisher& publisher) {
  char id[sizeof publisher.settings.reader + 8];
  (void)std::snprintf(id, sizeof id, "cardmon-%s", publisher.settings.reader);
  publisher.site.mqtt = mosquitto_new(id, true, &publisher);
  if (publisher.site.mqtt == nullptr) {
    say_once(publisher, "cannot make an MQTT client: %s", std::strerror(errno));
    drop_link(publisher);
    return;
  }
  publisher.site.state = LinkState::connecting;
  publisher.site.tried_at = monotonic_ms();
  mosquitto* link = publisher.site.mqtt;
  mosquitto_int_option(link, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_username_pw_set(link, publisher.settings.reader,
                            publisher.password[0] != '\0' ? publisher.password : nullptr);
  char status[topic_size];
  topic_text(publisher.settings.reader, TopicKind::status, status);
  // A number of its own for this link, above the earlier ones: its will
  // is its last status, its statuses after the earlier links' wills.
  char why[4400];
  const std::int64_t now = wall_ms();
  if (!link_count_next(publisher.settings.journal_dir, clock_synced(publisher), now,
                       publisher.site.number, why, sizeof why)) {
    say_once(publisher, "%s; the site may take this link's statuses for older ones", why);
  }
  publisher.status.said = 0;
  char will[status_payload_size];
  const StatusEvent event = {publisher.journal.next_seq - 1, now, clock_synced(publisher),
                             publisher.site.number,          0,   true};
  const std::size_t will_length =
      status_payload(publisher.settings.reader, publisher.journal.id, "offline", 7, event, will);
  mosquitto_will_set_v5(link, status, static_cast<int>(will_length), will, 1, true, nullptr);
  mosquitto_connect_v5_callback_set(link, on_connect);
  mosquitto_publish_v5_callback_set(link, on_publish);
  mosquitto_disconnect_v5_callback_set(link, on_disconnect);
  // A path and port 0: a Unix socket.
  const int rc =
      mosquitto_connect_bind_v5(link, publisher.settings.site, 0, keepalive_s, nullptr, nullptr);
  if (rc != MOSQ_ERR_SUCCESS) {
    say_once(publisher, "cannot reach the site at %s: %s; the cards wait in the journal",
             publisher.settings.site,
             rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
    drop_link(publisher);
  }
}

// Keeps the cards gathered so far (one write, one flush) and says what a
// full journal dropped.
bool keep(Publisher& publisher, CardEvent* cards, std::size_t& count) {
  if (count == 0) {
    return true;
  }
  std::size_t dropped = 0;
  std::uint64_t first = 0;
  const bool ok = journal_keep(publisher.journal, cards, count, dropped, first);
  count = 0;
  if (dropped == 1) {
    say("the journal is full (%zu cards the site has not taken): card seq %llu dropped unsent, a "
        "gap the site sees",
        publisher.journal.limit, static_cast<unsigned long long>(first));
  } else if (dropped > 1) {
    say("the journal is full (%zu cards the site has not taken): %zu cards from seq %llu dropped "
        "unsent, a gap the site sees",
        publisher.journal.limit, dropped, static_cast<unsigned long long>(first));
  }
  return ok;
}

// One whole line of cardmon's, without its line end: a card joins CARDS;
// anything else is the reader's status, after the cards before it.
bool line(Publisher& publisher, const char* text, std::size_t length, CardEvent* cards,
          std::size_t& count) {
  if (length > 0 && text[length - 1] == '\r') {
    --length;
  }
  if (length == 0) {
    return true;
  }
  CardEvent card = {};
  if (!parse_card_line(text, length, card)) {
    // cardmon's last line says why the reader ended: the reader's status.
    if (!keep(publisher, cards, count)) {
      return false;
    }
    publisher.reader.state = ReaderState::ended;
    set_status(publisher, text, length);
    return true;
  }
  card.time_ms = wall_ms();
  card.synced = clock_synced(publisher);
  if (publisher.reader.state == ReaderState::starting) {
    // Online before the first card: its "after" is the seq before it.
    if (!keep(publisher, cards, count)) {
      return false;
    }
    publisher.reader.state = ReaderState::reading;
    set_status(publisher, "online", 6);
  }
  cards[count++] = card;
  return count < batch_cards || keep(publisher, cards, count);
}

}  // namespace

bool publisher_start(Publisher& publisher, void (*note)(const char*)) {
  if (!journal_open(publisher.journal, publisher.settings.journal_dir,
                    publisher.settings.journal_cards, note)) {
    return false;
  }
  publisher.kernel_clock = kernel_clock_allowed();
  publisher.site.mqtt = nullptr;
  publisher.site.state = LinkState::none;
  publisher.site.answered = false;
  publisher.window.count = 0;
  publisher.site.retry = Backoff{};
  publisher.voice.said[0] = '\0';
  publisher.voice.away_since = wall_ms();
  publisher.voice.told[0] = '\0';
  publisher.voice.told_at = 0;
  publisher.site.refused = false;
  publisher.site.closes = 0;
  publisher.hold = Hold{};
  publisher.site.number = 0;
  publisher.site.tried_at = 0;
  publisher.status.said = 0;
  publisher.site.up_at = 0;
  publisher.input.length = 0;
  publisher.input.dropping = false;
  publisher.reader.state = ReaderState::starting;
  publisher.reader.started_at = monotonic_ms();
  publisher.status.length = 0;
  publisher.status.version = 0;
  publisher.status.sent = 0;
  publisher.status.taken = 0;
  publisher.status.mid = -1;
  return true;
}

bool publisher_input(Publisher& publisher, const char* data, std::size_t size) {
  CardEvent cards[batch_cards];
  std::size_t count = 0;
  for (std::size_t i = 0; i < size;) {
    const char* newline = static_cast<const char*>(std::memchr(data + i, '\n', size - i));
    const std::size_t end = newline != nullptr ? static_cast<std::size_t>(newline - data) : size;
    // The line so far, up to the longest cardmon writes.
    std::size_t take = end - i;
    if (!publisher.input.dropping) {
      const std::size_t room = longest_line - publisher.input.length;
      const bool cut = take > room;
      if (cut) {
        take = room;
      }
      std::memcpy(publisher.input.line + publisher.input.length, data + i, take);
      publisher.input.length += take;
      if (cut) {
        // Longer than any of cardmon's: what fits is a status, and the
        // rest up to the line's end is dropped (never read as a line).
        if (!line(publisher, publisher.input.line, publisher.input.length, cards, count)) {
          return false;
        }
        publisher.input.length = 0;
        publisher.input.dropping = true;
      }
    }
    if (newline == nullptr) {
      break;
    }
    if (publisher.input.dropping) {
      publisher.input.dropping = false;
    } else {
      if (!line(publisher, publisher.input.line, publisher.input.length, cards, count)) {
        return false;
      }
      publisher.input.length = 0;
    }
    i = end + 1;
  }
  if (!keep(publisher, cards, count)) {
    return false;
  }
  pump(publisher);
  return true;
}

bool publisher_reader_ended(Publisher& publisher) {
  if (publisher.input.length > 0 && !publisher.input.dropping) {
    // A last line without its end is still a line.
    if (!publisher_input(publisher, "\n", 1)) {
      return false;
    }
  }
  if (publisher.reader.state != ReaderState::ended) {
    // Ended without a word (killed, its output cut, or the unit stopping):
    // not reading. A diagnostic stays.
    publisher.reader.state = ReaderState::ended;
    set_status(publisher, "offline", 7);
  }
  pump(publisher);
  return true;
}

void publisher_tick(Publisher& publisher) {
  const std::int64_t now = monotonic_ms();
  if (publisher.reader.state == ReaderState::starting &&
      now - publisher.reader.started_at >= settle_ms) {
    publisher.reader.state = ReaderState::reading;
    set_status(publisher, "online", 6);
  }
  if (publisher.site.mqtt != nullptr && publisher.site.state == LinkState::connecting &&
      !publisher.site.answered && now - publisher.site.tried_at >= connack_wait_ms) {
    say_no_answer(publisher);
    publisher.site.state = LinkState::broken;
  }
  if (publisher.site.mqtt != nullptr &&
      (publisher.site.state == LinkState::broken || mosquitto_socket(publisher.site.mqtt) < 0)) {
    // Refused, cut or gone: start afresh later with a new client, so that
    // nothing the library still holds for the old one goes twice.
    drop_link(publisher);
  }
  if (publisher.site.mqtt == nullptr && !backoff_waiting(publisher.site.retry, now)) {
    connect_site(publisher);
  }
  if (publisher.site.state == LinkState::connected &&
      now - publisher.site.up_at >= link_proved_ms) {
    backoff_reset(publisher.site.retry);
    publisher.site.closes = 0;
    if (publisher.site.refused) {
      // Up this long without a refusal: the episode is over.
      publisher.site.refused = false;
      say_once(publisher, "the site takes the cards again");
    }
  }
  pump(publisher);
  tell_systemd(publisher);
}

PublisherWait publisher_wait(const Publisher& publisher) {
  PublisherWait wait = {-1, false, monotonic_ms() + 1000};  // the library's keepalive
  if (publisher.site.mqtt != nullptr) {
    wait.fd = mosquitto_socket(publisher.site.mqtt);
    wait.write = mosquitto_want_write(publisher.site.mqtt);
    if (publisher.hold.wait.until > 0 && publisher.hold.wait.until < wait.until) {
      wait.until = publisher.hold.wait.until;
    }
  } else if (publisher.site.retry.until < wait.until) {
    wait.until = publisher.site.retry.until;
  }
  if (publisher.reader.state == ReaderState::starting &&
      publisher.reader.started_at + settle_ms < wait.until) {
    wait.until = publisher.reader.started_at + settle_ms;
  }
  return wait;
}

void publisher_io(Publisher& publisher, bool readable, bool writable) {
  if (publisher.site.mqtt == nullptr) {
    return;
  }
  if (readable && mosquitto_loop_read(publisher.site.mqtt, 1) != MOSQ_ERR_SUCCESS) {
    publisher.site.state = LinkState::broken;
  }
  if (publisher.site.state == LinkState::broken) {
    return;
  }
  if (writable && mosquitto_loop_write(publisher.site.mqtt, 1) != MOSQ_ERR_SUCCESS) {
    publisher.site.state = LinkState::broken;
    return;
  }
  // Keepalive pings, and the library's own timers.
  if (mosquitto_loop_misc(publisher.site.mqtt) != MOSQ_ERR_SUCCESS) {
    publisher.site.state = LinkState::broken;
  }
}

bool publisher_done(const Publisher& publisher) {
  return publisher.journal.count == 0 &&
         (publisher.status.length == 0 || publisher.status.taken == publisher.status.version);
}

void publisher_close(Publisher& publisher) {
  if (publisher.site.mqtt != nullptr) {
    if (publisher.site.state == LinkState::connected) {
      publisher.site.state = LinkState::broken;  // our own end: nothing to say
      mosquitto_disconnect_v5(publisher.site.mqtt, 0, nullptr);
    }
    mosquitto_destroy(publisher.site.mqtt);
    publisher.site.mqtt = nullptr;
  }
  publisher.site.state = LinkState::none;
  journal_close(publisher.journal);
}
