#include "site/logbook_client.h"

#include <fcntl.h>
#include <mqtt_protocol.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "daemon/clock.h"
#include "daemon/exit_status.h"
#include "daemon/format_text.h"
#include "wire/topic.h"

namespace {

constexpr int keepalive_s = 30;
// How long a stop waits for the broker to take the last acknowledgements.
constexpr std::int64_t goodbye_ms = 2000;

void on_log(mosquitto*, void* data, int level, const char* text) {
  auto& client = *static_cast<LogbookClient*>(data);
  if (level == MOSQ_LOG_ERR && std::strncmp(text, "OpenSSL Error", 13) == 0 &&
      client.library_error[0] == '\0') {
    format_text(client.library_error, sizeof client.library_error, "%s", text);
  }
}

// "REASON (OpenSSL's words)" for a failure. With OpenSSL's words it is a
// TLS error, whatever the library's code: a handshake refused inside the
// connect, or in the first read after it, as the timing falls.
void failure(LogbookClient& client, const char* reason, char (&text)[800]) {
  if (client.library_error[0] != '\0') {
    format_text(text, sizeof text, "%s (%s)", mosquitto_strerror(MOSQ_ERR_TLS),
                client.library_error);
  } else {
    format_text(text, sizeof text, "%s", reason);
  }
  client.library_error[0] = '\0';
}

void down(LogbookClient& client, const char* why) {
  logbook_link(*client.book, false, wall_ms());
  if (link_down(client.link, monotonic_ms())) {
    logbook_say(*client.book, "%s; trying again, the cards wait at the broker", why);
  }
}

// The link failed with RC (the library's), at the broker this logbook is
// of: WHAT says how ("lost", "cannot reach").
void failed(LogbookClient& client, const char* what, int rc, int error) {
  char reason[800];
  failure(client, rc == MOSQ_ERR_ERRNO ? std::strerror(error) : mosquitto_strerror(rc), reason);
  char why[900];
  format_text(why, sizeof why, "%s the broker at %s:%d: %s", what, client.settings->host,
              client.settings->port, reason);
  down(client, why);
}

void on_connect(mosquitto* mqtt, void* data, int rc, int, const mosquitto_property*) {
  auto& client = *static_cast<LogbookClient*>(data);
  const CardsSettings& settings = *client.settings;
  if (rc != 0) {
    char why[900];
    format_text(why, sizeof why, "the broker at %s:%d refused the logbook as %s: %s", settings.host,
                settings.port, settings.user, mosquitto_reason_string(rc));
    down(client, why);
    mosquitto_disconnect(mqtt);
    return;
  }
  // The cards as published, retained flag and all (a board never retains
  // one), and no retained message replayed at the subscription: the
  // statuses come from the session, in the boards' order, not from a
  // node's retained copy.
  const int options = MQTT_SUB_OPT_RETAIN_AS_PUBLISHED | MQTT_SUB_OPT_SEND_RETAIN_NEVER;
  char card_topic[topic_size];
  char status_topic[topic_size];
  format_text(card_topic, sizeof card_topic, "%s", topic_filter(TopicKind::card));
  format_text(status_topic, sizeof status_topic, "%s", topic_filter(TopicKind::status));
  char* const topics[] = {card_topic, status_topic};
  const int subscribed =
      mosquitto_subscribe_multiple(mqtt, nullptr, 2, topics, 1, options, nullptr);
  if (subscribed != MOSQ_ERR_SUCCESS) {
    char why[900];
    format_text(why, sizeof why, "cannot subscribe to %s and %s at %s:%d: %s", card_topic,
                status_topic, settings.host, settings.port, mosquitto_strerror(subscribed));
    down(client, why);
    mosquitto_disconnect(mqtt);
    return;
  }
  logbook_link(*client.book, true, wall_ms());
  if (link_up(client.link, monotonic_ms())) {
    logbook_say(*client.book, "connected to the broker at %s:%d as %s", settings.host,
                settings.port, settings.user);
  }
}

// The broker's answer to the subscriptions: a refusal is its rules' (the
// logbook's user without "topic read cardmon/+/card"), said once per
// connection; the logbook would otherwise wait for cards that never come.
void on_subscribe(mosquitto*, void* data, int, int count, const int* granted,
                  const mosquitto_property*) {
  auto& client = *static_cast<LogbookClient*>(data);
  const char* const names[] = {topic_filter(TopicKind::card), topic_filter(TopicKind::status)};
  for (int i = 0; i < count && i < 2; ++i) {
    if (granted[i] >= 0x80) {
      logbook_say(*client.book,
                  "the broker at %s:%d refused the subscription to %s as %s: %s (its rules must "
                  "let the user read %s)",
                  client.settings->host, client.settings->port, names[i], client.settings->user,
                  mosquitto_reason_string(granted[i]), names[i]);
    }
  }
}

void on_disconnect(mosquitto*, void* data, int rc, const mosquitto_property*) {
  auto& client = *static_cast<LogbookClient*>(data);
  // (Its own goodbye at a stop, or a refusal already said.)
  if (client.link.phase != LinkPhase::up || stop_signal_seen() != 0) {
    link_closed(client.link);
    return;
  }
  failed(client, "lost", rc, errno);
}

void on_message(mosquitto*, void* data, const mosquitto_message* message,
                const mosquitto_property*) {
  auto& client = *static_cast<LogbookClient*>(data);
  if (client.book->failed) {
    return;
  }
  logbook_take(*client.book, message->topic, static_cast<const char*>(message->payload),
               static_cast<std::size_t>(message->payloadlen), message->retain, wall_ms());
}

// A read, write or keep-alive of the link failed (RC): said as a lost link
// when it was up, else as a connection that did not come about (a TLS
// handshake refused).
void link_failed(LogbookClient& client, int rc) {
  client.linked = false;
  if (client.link.phase == LinkPhase::up) {
    on_disconnect(client.mqtt, &client, rc, nullptr);
    return;
  }
  if (link_waiting(client.link, monotonic_ms())) {
    return;  // already said and planned (a refusal in the CONNACK)
  }
  failed(client, "cannot reach", rc, errno);
}

void connect_link(LogbookClient& client, const StopSignals& signals) {
  mosquitto_property* properties = nullptr;
  // The session outlives every break: the broker keeps the cards (up to its
  // own bound).
  mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL, UINT32_MAX);
  // A stop may end a connect that hangs.
  sigset_t saved;
  stop_signals_open(signals, &saved);
  const int rc = mosquitto_connect_bind_v5(client.mqtt, client.settings->host,
                                           client.settings->port, keepalive_s, nullptr, properties);
  const int error = errno;
  stop_signals_close(saved);
  mosquitto_property_free_all(&properties);
  if (rc == MOSQ_ERR_SUCCESS) {
    client.linked = true;
    link_trying(client.link);
    return;
  }
  if (stop_signal_seen() != 0) {
    return;  // a stop that ended the connect: nothing to say
  }
  failed(client, "cannot reach", rc, error);
}

// Every packet there is to read (libmosquitto reads one a call, and what
// TLS has already decrypted), up to a read's worth: their cards go to the
// disk with one write and one flush.
void read_packets(LogbookClient& client, pollfd fd) {
  for (int packets = 0; client.linked && (fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                        packets < read_cards_max && !client.book->failed;
       ++packets) {
    const int rc = mosquitto_loop_read(client.mqtt, 1);
    if (rc != MOSQ_ERR_SUCCESS) {
      link_failed(client, rc);
      return;
    }
    fd.fd = mosquitto_socket(client.mqtt);
    fd.events = POLLIN;
    fd.revents = 0;
    if (fd.fd < 0 || poll(&fd, 1, 0) <= 0) {
      return;
    }
  }
}

// Once a second: the logbook's tick, the link's keep-alive.
void tick(LogbookClient& client) {
  logbook_tick(*client.book, wall_ms());
  if (client.linked) {
    const int rc = mosquitto_loop_misc(client.mqtt);
    if (rc != MOSQ_ERR_SUCCESS) {
      link_failed(client, rc);
    }
  }
}

// What the library has to write, written until DEADLINE (monotonic ms).
void write_out_until(mosquitto* mqtt, std::int64_t deadline) {
  while (mosquitto_want_write(mqtt) && mosquitto_socket(mqtt) >= 0) {
    pollfd fd = {mosquitto_socket(mqtt), POLLOUT, 0};
    const std::int64_t wait = deadline - monotonic_ms();
    if (wait <= 0 || poll(&fd, 1, static_cast<int>(wait)) <= 0 ||
        mosquitto_loop_write(mqtt, 1) != MOSQ_ERR_SUCCESS) {
      return;
    }
  }
}

// The acknowledgements of what is written, then a clean goodbye (the
// session stays). The library closes its socket as soon as its DISCONNECT
// is written, with the broker's next cards unread in it: the kernel would
// then reset the connection, and the broker drop the acknowledgements it
// had not read yet (those cards would come again). So the socket is kept
// open by a second descriptor, the logbook's side ended, and what the
// broker still sends read and dropped until it closes its side: it has
// then read everything.
void goodbye(LogbookClient& client) {
  link_closed(client.link);
  // (Its last word in the store: not connected, from now.)
  logbook_link(*client.book, false, wall_ms());
  logbook_flush(*client.book);
  mosquitto* mqtt = client.mqtt;
  const std::int64_t deadline = monotonic_ms() + goodbye_ms;
  write_out_until(mqtt, deadline);
  const int kept = fcntl(mosquitto_socket(mqtt), F_DUPFD_CLOEXEC, 0);
  mosquitto_disconnect_v5(mqtt, 0, nullptr);
  write_out_until(mqtt, deadline);
  if (kept < 0) {
    return;
  }
  shutdown(kept, SHUT_WR);
  char unread[16384];
  for (;;) {
    pollfd fd = {kept, POLLIN, 0};
    const std::int64_t wait = deadline - monotonic_ms();
    if (wait <= 0 || poll(&fd, 1, static_cast<int>(wait)) <= 0 ||
        read(kept, unread, sizeof unread) <= 0) {
      break;
    }
  }
  close(kept);
}

}  // namespace

int client_make(LogbookClient& client, Logbook& book, const CardsSettings& settings,
                char (&password)[1024]) {
  client.book = &book;
  client.settings = &settings;
  book.name = settings.client_id != nullptr ? settings.client_id : settings.user;
  client.link = BrokerLink{};
  client.linked = false;
  client.library_error[0] = '\0';
  // A session that outlives the connection (clean start off).
  client.mqtt = mosquitto_new(settings.client_id, false, &client);
  if (client.mqtt == nullptr) {
    logbook_say(book, "cannot make the broker's client: %s", std::strerror(errno));
    return 1;
  }
  mosquitto* mqtt = client.mqtt;
  // What matters most: libmosquitto acknowledges a card (PUBACK) as it
  // hands it over, before the program has written it. Told that other
  // threads drive it, it only queues the acknowledgement, and it leaves
  // with the next mosquitto_loop_write: called here only once the cards of
  // the read are on the disk.
  mosquitto_threaded_set(mqtt, true);
  mosquitto_int_option(mqtt, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_int_option(mqtt, MOSQ_OPT_RECEIVE_MAXIMUM, receive_maximum);
  mosquitto_username_pw_set(mqtt, settings.user, password);
  std::memset(password, 0, sizeof password);
  if (mosquitto_tls_set(mqtt, settings.cafile, nullptr, settings.cert, settings.key, nullptr) !=
          MOSQ_ERR_SUCCESS ||
      mosquitto_tls_opts_set(mqtt, 1, nullptr, nullptr) != MOSQ_ERR_SUCCESS) {
    logbook_say(book, "cannot use %s, %s and %s for TLS", settings.cafile, settings.cert,
                settings.key);
    return status_config;
  }
  mosquitto_log_callback_set(mqtt, on_log);
  mosquitto_connect_v5_callback_set(mqtt, on_connect);
  mosquitto_disconnect_v5_callback_set(mqtt, on_disconnect);
  mosquitto_message_v5_callback_set(mqtt, on_message);
  mosquitto_subscribe_v5_callback_set(mqtt, on_subscribe);
  return 0;
}

int client_run(LogbookClient& client, const StopSignals& signals) {
  Logbook& book = *client.book;
  std::int64_t next_tick = monotonic_ms();
  while (stop_signal_seen() == 0) {
    const std::int64_t now = monotonic_ms();
    if (!client.linked && link_may_try(client.link, now)) {
      connect_link(client, signals);
    }
    if (now >= next_tick) {
      tick(client);
      next_tick = now + 1000;
    }
    if (client.linked && mosquitto_socket(client.mqtt) < 0) {
      link_failed(client, MOSQ_ERR_CONN_LOST);
    }
    pollfd fd = {};
    nfds_t n = 0;
    if (client.linked) {
      fd.fd = mosquitto_socket(client.mqtt);
      fd.events = static_cast<short>(POLLIN | (mosquitto_want_write(client.mqtt) ? POLLOUT : 0));
      n = 1;
    }
    std::int64_t until = next_tick;
    if (!client.linked && client.link.retry.until < until) {
      until = client.link.retry.until;
    }
    const int ready = wait_until(&fd, n, until, signals);
    if (ready < 0 && errno != EINTR) {
      logbook_say(book, "cannot wait: %s", std::strerror(errno));
      return 1;
    }
    if (ready <= 0) {
      continue;
    }
    read_packets(client, fd);
    // The cards of this read committed to the disk, then (and only then)
    // their acknowledgements may go.
    if (!logbook_flush(book) || book.failed) {
      return 1;
    }
    if (client.linked && mosquitto_want_write(client.mqtt)) {
      const int rc = mosquitto_loop_write(client.mqtt, 1);
      if (rc != MOSQ_ERR_SUCCESS) {
        link_failed(client, rc);
      }
    }
  }
  if (client.linked) {
    goodbye(client);
  }
  return book.failed ? 1 : 0;
}

void client_free(LogbookClient& client) {
  if (client.mqtt != nullptr) {
    mosquitto_destroy(client.mqtt);
    client.mqtt = nullptr;
  }
}
