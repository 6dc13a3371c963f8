// The reader's publisher: takes cardmon's lines, keeps each card in the
// journal, and hands the cards to the site's broker over one MQTT session
// (MQTT 5, QoS 1, a new session at every connection: the journal, not the
// broker, holds what is owed, and the site drops repeats by seq).
#pragma once

#include <cstddef>
#include <cstdint>

#include "publish/journal.h"
#include "publish/publish_settings.h"

struct mosquitto;

enum class ReaderState { starting, reading, ended };

// Below mosquitto's default receive maximum of 20: a broker that restores
// a session would otherwise refuse one ("quota exceeded").
constexpr int in_flight_window = 10;
// A reader that has said nothing for this long after its start is reading.
constexpr std::int64_t settle_ms = 1000;
constexpr std::size_t status_size = 1024;

struct InFlight {
  int mid;
  std::uint64_t seq;
};

struct Publisher {
  PublishSettings settings;
  char password[1024];
  Journal journal;

  mosquitto* link;      // a connection (or an attempt) in progress
  bool connected;       // the site said yes
  bool broken;          // refused or cut: dropped at the next tick
  bool ever_connected;  // on this link
  InFlight in_flight[in_flight_window];
  int in_flight_count;
  std::uint64_t next_to_send;  // the first pending seq not yet sent on this link
  std::int64_t retry_at;       // when to try the site again (ms)
  int backoff_ms;
  char said[512];  // the last thing said about the site: not said twice in a row
  bool refused;    // a card was refused: a new link is tried without a word

  ReaderState reader;
  std::int64_t started_at;
  char status[status_size];  // what the status topic should say now
  std::size_t status_length;
  bool status_sent;  // on this link
  int status_mid;    // until acknowledged
  bool status_acknowledged;
};

std::int64_t now_ms();

// Sets up a publisher for SETTINGS (its journal open already).
void publisher_start(Publisher& publisher);

// A line of cardmon's without its line end: a card is kept, then sent.
// False when the journal cannot keep it (journal.error says why).
bool publisher_line(Publisher& publisher, const char* line, std::size_t length);

// cardmon's output has ended, or a stop came: a reader that was reading
// goes "offline"; a diagnostic stays.
void publisher_reader_ended(Publisher& publisher);

// Time passing: the reader settles, a broken link is dropped, the site is
// tried again.
void publisher_tick(Publisher& publisher);

// Reads, writes and keeps alive the link after the wait (POLLIN, POLLOUT).
void publisher_io(Publisher& publisher, bool readable, bool writable);

// Nothing owed to the site any more.
bool publisher_done(const Publisher& publisher);

// Ends the link cleanly (the will is not sent).
void publisher_close(Publisher& publisher);

// A line on standard error.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
