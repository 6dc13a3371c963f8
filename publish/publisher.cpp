#include "publish/publisher.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr int keepalive_s = 30;
constexpr int backoff_first_ms = 500;
constexpr int backoff_max_ms = 10000;

void topic(const Publisher& publisher, const char* what, char (&out)[96]) {
  std::snprintf(out, sizeof out, "cardmon/%s/%s", publisher.settings.reader, what);
}

// About the site: the same line twice in a row is said once (a site away
// for a day is one line, not one per retry).
void say_once(Publisher& publisher, const char* format, ...) __attribute__((format(printf, 2, 3)));
void say_once(Publisher& publisher, const char* format, ...) {
  char text[sizeof publisher.said];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (std::strcmp(text, publisher.said) == 0) {
    return;
  }
  std::memcpy(publisher.said, text, sizeof text);
  say("%s", text);
}

void set_status(Publisher& publisher, const char* text, std::size_t length) {
  if (length >= sizeof publisher.status) {
    length = sizeof publisher.status - 1;
  }
  std::memcpy(publisher.status, text, length);
  publisher.status[length] = '\0';
  publisher.status_length = length;
  publisher.status_sent = false;
  publisher.status_acknowledged = false;
}

void drop_link(Publisher& publisher) {
  if (publisher.link != nullptr) {
    mosquitto_destroy(publisher.link);
    publisher.link = nullptr;
  }
  publisher.connected = false;
  publisher.broken = false;
  publisher.ever_connected = false;
  publisher.in_flight_count = 0;
  publisher.next_to_send = 0;
  publisher.status_sent = false;
  publisher.status_mid = -1;
  publisher.backoff_ms =
      publisher.backoff_ms == 0
          ? backoff_first_ms
          : (publisher.backoff_ms * 2 > backoff_max_ms ? backoff_max_ms : publisher.backoff_ms * 2);
  publisher.retry_at = now_ms() + publisher.backoff_ms;
}

void pump(Publisher& publisher) {
  if (!publisher.connected || publisher.broken) {
    return;
  }
  mosquitto* link = publisher.link;
  char cards[96];
  topic(publisher, "card", cards);
  const Journal& journal = publisher.journal;
  for (std::size_t i = 0; i < journal.count && publisher.in_flight_count < in_flight_window; ++i) {
    const CardEvent& card = journal_card(journal, i);
    if (card.seq < publisher.next_to_send) {
      continue;
    }
    char payload[card_payload_size];
    const std::size_t length = card_payload(publisher.settings.reader, card, payload);
    int mid = 0;
    if (mosquitto_publish_v5(link, &mid, cards, static_cast<int>(length), payload, 1, false,
                             nullptr) != MOSQ_ERR_SUCCESS) {
      break;  // the link went: on_disconnect has it
    }
    publisher.in_flight[publisher.in_flight_count++] = InFlight{mid, card.seq};
    publisher.next_to_send = card.seq + 1;
  }
  // The status after the cards read before it: once the last of them is
  // sent, not while some wait for room in the window.
  const bool all_sent =
      journal.count == 0 || journal_card(journal, journal.count - 1).seq < publisher.next_to_send;
  if (all_sent && publisher.status_length > 0 && !publisher.status_sent) {
    char status[96];
    topic(publisher, "status", status);
    int mid = 0;
    if (mosquitto_publish_v5(link, &mid, status, static_cast<int>(publisher.status_length),
                             publisher.status, 1, true, nullptr) == MOSQ_ERR_SUCCESS) {
      publisher.status_sent = true;
      publisher.status_mid = mid;
      publisher.status_acknowledged = false;
    }
  }
}

void on_connect(mosquitto*, void* data, int rc, int, const mosquitto_property*) {
  auto& publisher = *static_cast<Publisher*>(data);
  if (rc != 0) {
    say_once(publisher, "the site refused the connection as reader %s: %s",
             publisher.settings.reader, mosquitto_reason_string(rc));
    publisher.broken = true;
    return;
  }
  publisher.connected = true;
  publisher.ever_connected = true;
  publisher.backoff_ms = 0;
  const std::size_t owed = publisher.journal.count;
  // After a refused card nothing is said: the same refusal follows, or
  // "the site takes the cards again".
  if (!publisher.refused && owed > 0) {
    say_once(publisher,
             "connected to the site; sending the %zu cards it has not taken (seq %llu on)", owed,
             static_cast<unsigned long long>(journal_card(publisher.journal, 0).seq));
  } else if (!publisher.refused) {
    say_once(publisher, "connected to the site");
  }
  pump(publisher);
}

void on_publish(mosquitto*, void* data, int mid, int reason, const mosquitto_property*) {
  auto& publisher = *static_cast<Publisher*>(data);
  if (mid == publisher.status_mid) {
    publisher.status_mid = -1;
    publisher.status_acknowledged = reason < 0x80;
    if (reason >= 0x80) {
      say_once(publisher, "the site refused the status of reader %s: %s", publisher.settings.reader,
               mosquitto_reason_string(reason));
    }
    return;
  }
  int i = 0;
  while (i < publisher.in_flight_count && publisher.in_flight[i].mid != mid) {
    ++i;
  }
  if (i == publisher.in_flight_count) {
    return;
  }
  const std::uint64_t seq = publisher.in_flight[i].seq;
  publisher.in_flight[i] = publisher.in_flight[--publisher.in_flight_count];
  if (reason >= 0x80) {
    // Not taken (not authorized, quota exceeded): it stays in the journal
    // and goes again on a new link.
    say_once(publisher, "the site refused card seq %llu on cardmon/%s/card: %s",
             static_cast<unsigned long long>(seq), publisher.settings.reader,
             mosquitto_reason_string(reason));
    publisher.broken = true;
    publisher.refused = true;
    return;
  }
  if (publisher.refused) {
    publisher.refused = false;
    say_once(publisher, "the site takes the cards again");
  }
  if (!journal_taken(publisher.journal, seq)) {
    say("%s", publisher.journal.error);
  }
  pump(publisher);
}

void on_disconnect(mosquitto*, void* data, int rc, const mosquitto_property*) {
  auto& publisher = *static_cast<Publisher*>(data);
  if (!publisher.broken && rc != 0) {
    if (!publisher.ever_connected) {
      say_once(publisher,
               "no answer from the site through %s (the tunnel could not reach the site's broker, "
               "or the broker "
               "is down: journalctl -u cardmon-site); the cards wait in the journal",
               publisher.settings.site);
    } else {
      say_once(publisher, "lost the site: %s; the cards wait in the journal",
               mosquitto_strerror(rc));
    }
  }
  publisher.connected = false;
  publisher.broken = true;
}

void connect_site(Publisher& publisher) {
  char id[sizeof publisher.settings.reader + 8];
  std::snprintf(id, sizeof id, "cardmon-%s", publisher.settings.reader);
  publisher.link = mosquitto_new(id, true, &publisher);
  if (publisher.link == nullptr) {
    say_once(publisher, "cannot make an MQTT client: %s", std::strerror(errno));
    drop_link(publisher);
    return;
  }
  mosquitto* link = publisher.link;
  mosquitto_int_option(link, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_username_pw_set(link, publisher.settings.reader,
                            publisher.password[0] != '\0' ? publisher.password : nullptr);
  char status[96];
  topic(publisher, "status", status);
  mosquitto_will_set_v5(link, status, 7, "offline", 1, true, nullptr);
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

}  // namespace

void say(const char* format, ...) {
  char text[1200];
  std::size_t n = std::strlen("cardmon-publish: ");
  std::memcpy(text, "cardmon-publish: ", n);
  va_list arguments;
  va_start(arguments, format);
  const int m = std::vsnprintf(text + n, sizeof text - n - 1, format, arguments);
  va_end(arguments);
  n += m < 0 ? 0
             : (static_cast<std::size_t>(m) < sizeof text - n - 1 ? static_cast<std::size_t>(m)
                                                                  : sizeof text - n - 2);
  text[n++] = '\n';
  // Standard error is the unit's journal; a failed write has nowhere to go.
  if (write(2, text, n) < 0) {
    return;
  }
}

std::int64_t now_ms() {
  timespec t = {};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void publisher_start(Publisher& publisher) {
  publisher.link = nullptr;
  publisher.connected = false;
  publisher.broken = false;
  publisher.in_flight_count = 0;
  publisher.retry_at = 0;
  publisher.backoff_ms = 0;
  publisher.said[0] = '\0';
  publisher.refused = false;
  publisher.reader = ReaderState::starting;
  publisher.started_at = now_ms();
  publisher.status_length = 0;
  publisher.status_mid = -1;
}

bool publisher_line(Publisher& publisher, const char* line, std::size_t length) {
  CardEvent card = {};
  if (!parse_card_line(line, length, card)) {
    // cardmon's last line says why the reader ended: the reader's status.
    publisher.reader = ReaderState::ended;
    set_status(publisher, line, length);
    pump(publisher);
    return true;
  }
  card.time_ms = now_ms();
  if (publisher.reader == ReaderState::starting) {
    publisher.reader = ReaderState::reading;
    set_status(publisher, "online", 6);
  }
  std::uint64_t dropped = 0;
  if (!journal_keep(publisher.journal, card, dropped)) {
    return false;
  }
  if (dropped != 0) {
    say("the journal is full (%zu cards the site has not taken): card seq %llu dropped unsent, a "
        "gap the site sees",
        publisher.journal.limit, static_cast<unsigned long long>(dropped));
  }
  pump(publisher);
  return true;
}

void publisher_reader_ended(Publisher& publisher) {
  if (publisher.reader != ReaderState::ended) {
    // Ended without a word (killed, its output cut, or the unit stopping):
    // not reading. A diagnostic stays.
    publisher.reader = ReaderState::ended;
    set_status(publisher, "offline", 7);
  }
  pump(publisher);
}

void publisher_tick(Publisher& publisher) {
  const std::int64_t now = now_ms();
  if (publisher.reader == ReaderState::starting && now - publisher.started_at >= settle_ms) {
    publisher.reader = ReaderState::reading;
    set_status(publisher, "online", 6);
  }
  if (publisher.link != nullptr && (publisher.broken || mosquitto_socket(publisher.link) < 0)) {
    // Refused, cut or gone: start afresh later with a new client, so that
    // nothing the library still holds for the old one goes twice.
    drop_link(publisher);
  }
  if (publisher.link == nullptr && now >= publisher.retry_at) {
    connect_site(publisher);
  }
  pump(publisher);
}

void publisher_io(Publisher& publisher, bool readable, bool writable) {
  if (publisher.link == nullptr) {
    return;
  }
  if (readable && mosquitto_loop_read(publisher.link, 1) != MOSQ_ERR_SUCCESS) {
    publisher.connected = false;
    publisher.broken = true;
  }
  if (publisher.broken) {
    return;
  }
  if (writable && mosquitto_loop_write(publisher.link, 1) != MOSQ_ERR_SUCCESS) {
    publisher.connected = false;
    publisher.broken = true;
    return;
  }
  // Keepalive pings, and the library's own timers.
  if (mosquitto_loop_misc(publisher.link) != MOSQ_ERR_SUCCESS) {
    publisher.connected = false;
    publisher.broken = true;
  }
}

bool publisher_done(const Publisher& publisher) {
  return publisher.journal.count == 0 &&
         (publisher.status_length == 0 || publisher.status_acknowledged);
}

void publisher_close(Publisher& publisher) {
  if (publisher.link != nullptr) {
    if (publisher.connected && !publisher.broken) {
      publisher.broken = true;  // our own end: nothing to say
      mosquitto_disconnect_v5(publisher.link, 0, nullptr);
    }
    mosquitto_destroy(publisher.link);
    publisher.link = nullptr;
  }
  publisher.connected = false;
}
