// The reader's publisher: takes cardmon's output, keeps each card in the
// journal, and hands the cards to the site's broker over one MQTT session
// (MQTT 5, QoS 1, a new session at every connection: the journal, not the
// broker, holds what is owed, and the site drops repeats by journal and
// seq). It owns its journal; its caller waits on what it asks for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "publish/journal.h"
#include "publish/publish_settings.h"

struct mosquitto;

enum class ReaderState { starting, reading, ended };

// The link to the site: none (until retry_at), an attempt the site has not
// answered yet, a session, or one to drop at the next turn.
enum class LinkState { none, connecting, connected, broken };

// Cards in flight at most: the broker's receive maximum (its CONNACK says
// it; mosquitto's is 20), never more than this. A card answered costs a
// round trip through the tunnel, so the window sets one reader's rate.
constexpr int in_flight_max = 64;
// A reader that has said nothing for this long after its start is reading.
constexpr std::int64_t settle_ms = 1000;
// The longest line of cardmon's; a longer one is cut, its rest dropped.
constexpr std::size_t longest_line = status_text_max;

struct InFlight {
  int mid;
  std::uint64_t seq;
};

struct Publisher {
  PublishSettings settings;
  char password[1024];
  Journal journal;
  bool kernel_clock;  // may ask the kernel whether the clock is set

  mosquitto* link;
  LinkState link_state;
  bool answered;  // the site answered this link
  InFlight in_flight[in_flight_max];
  int in_flight_count;
  int in_flight_window;        // this link's: the broker's receive maximum, at most in_flight_max
  std::uint64_t next_to_send;  // the first pending seq not yet sent on this link
  std::int64_t retry_at;       // when to try the site again (monotonic ms)
  int backoff_ms;
  char said[512];           // the last thing said about the site: not said twice in a row
  std::int64_t away_since;  // wall ms since the site has not been connected (0: it is)
  char told[256];           // the unit's status line as last told to systemd
  std::int64_t told_at;     // monotonic ms
  // A card refused, or the link closed at a publish: new links are tried
  // without a word until one stays up 10 s.
  bool refused;
  // The site answered a card "not now" (no subscriber has it, or the
  // broker could not take it): no card goes until HOLD_UNTIL (monotonic
  // ms, after HOLD_MS, which grows), then every pending one from the first
  // once none is in flight. One line says the episode; the next card taken
  // ends it.
  bool held;
  bool resend;
  std::int64_t hold_until;
  int hold_ms;
  // This link's CONNACK (monotonic ms): a link up 10 s has proved itself,
  // and only then does the backoff start again from its first step.
  std::int64_t link_up_at;

  // cardmon's output: the line being read, and whether the rest of an
  // overlong one is being dropped.
  char line[longest_line + 1];
  std::size_t line_length;
  bool dropping;

  ReaderState reader;
  std::int64_t started_at;  // monotonic ms
  // What the status topic should say now: at most one is on its way, and a
  // newer one takes the place of one that waits.
  char status[status_payload_size];
  std::size_t status_length;
  char status_text[status_text_max];  // its text, for the status made anew on a new link
  std::size_t status_text_length;
  std::uint64_t status_version;  // of the status above
  std::uint64_t status_sent;     // the version on its way on this link (0: none)
  std::uint64_t status_taken;    // the version the site acknowledged
  int status_mid;
};

// Milliseconds that only go forward (the timers'), and the wall clock's.
std::int64_t monotonic_ms();
std::int64_t wall_ms();

// Opens the journal for SETTINGS and sets up the publisher; false with
// journal.error (journal.needs_person for a setup to correct).
bool publisher_start(Publisher& publisher, void (*note)(const char*));

// Bytes of cardmon's output: every card of them is kept (one write, one
// flush), then sent. False when the journal cannot keep one
// (journal.error says why).
bool publisher_input(Publisher& publisher, const char* data, std::size_t size);

// cardmon's output has ended, or a stop came: a line without its end is
// still a line; a reader that was reading goes "offline"; a diagnostic
// stays.
bool publisher_reader_ended(Publisher& publisher);

// Time passing: the reader settles, a broken link is dropped, the site is
// tried again.
void publisher_tick(Publisher& publisher);

// What the publisher waits for: the link's descriptor (-1: none) and
// whether it has bytes to write, and the latest moment to call
// publisher_tick again (monotonic ms).
struct PublisherWait {
  int fd;
  bool write;
  std::int64_t until;
};
PublisherWait publisher_wait(const Publisher& publisher);

// Reads, writes and keeps alive the link after the wait (POLLIN, POLLOUT).
void publisher_io(Publisher& publisher, bool readable, bool writable);

// Nothing owed to the site any more.
bool publisher_done(const Publisher& publisher);

// Ends the link cleanly (the will is not sent) and closes the journal.
void publisher_close(Publisher& publisher);
