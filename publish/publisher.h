// The reader's publisher: takes cardmon's output, keeps each card in the
// journal, and hands the cards to the site's broker over one MQTT session
// (MQTT 5, QoS 1, a new session at every connection: the journal, not the
// broker, holds what is owed, and the site drops repeats by journal and
// seq). It owns its journal; its caller waits on what it asks for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/backoff.h"
#include "daemon/clock.h"
#include "publish/hold.h"
#include "publish/journal.h"
#include "settings/publish_settings.h"

struct mosquitto;

enum class ReaderState { starting, reading, ended };

// The link to the site: none (until retry_at), an attempt the site has not
// answered yet, a session, or one to drop at the next turn.
enum class LinkState { none, connecting, connected, broken };

// Cards in flight at most: the broker's receive maximum (its CONNACK says
// it; mosquitto's is 20), never more than this. A card answered costs a
// round trip through the tunnel, so the window sets one reader's rate.
constexpr int in_flight_max = 64;
// A link the site has not answered (no CONNACK) within this long is given
// up and tried again: a tunnel's end that took the connection on a node
// that died answers nothing, and would otherwise hold the cards until the
// keep-alive ran out.
constexpr std::int64_t connack_wait_ms = 10000;
// A reader that has said nothing for this long after its start is reading.
constexpr std::int64_t settle_ms = 1000;
// The longest line of cardmon's; a longer one is cut, its rest dropped.
constexpr std::size_t longest_line = status_text_max;

struct InFlight {
  int mid;
  std::uint64_t seq;
};

// The link to the site: the library's client, its state, the wait before
// the next attempt, and whether the site refused a card on it.
struct SiteLink {
  mosquitto* mqtt;
  LinkState state;
  bool answered;  // the site answered this link
  Backoff retry;  // when to try the site again
  // A card refused, or links closed at a publish twice in a row: new links
  // are tried without a word until one stays up 10 s.
  bool refused;
  // Links in a row closed as they published, before the site took a card
  // on any of them: one is a node gone or another client with the
  // reader's id; two, most likely the site's rules.
  int closes;
  // This link's CONNACK (monotonic ms): a link up 10 s has proved itself,
  // and only then does the backoff start again from its first step.
  std::int64_t up_at;
  std::uint64_t number;   // this link's, in its statuses (link_count)
  std::int64_t tried_at;  // its connection began (monotonic ms)
};

// The cards on their way on this link.
struct InFlightWindow {
  InFlight cards[in_flight_max];
  int count;
  int size;                    // this link's: the broker's receive maximum, at most in_flight_max
  std::uint64_t next_to_send;  // the first pending seq not yet sent on this link
};

// What the publisher said about the site, and told the service manager.
struct PublisherVoice {
  char said[512];           // the last thing said about the site: not said twice in a row
  std::int64_t away_since;  // wall ms since the site has not been connected (0: it is)
  char told[256];           // the unit's status line as last told to systemd
  std::int64_t told_at;     // monotonic ms
};

// cardmon's output: the line being read, and whether the rest of an
// overlong one is being dropped.
struct LineInput {
  char line[longest_line + 1];
  std::size_t length;
  bool dropping;
};

struct ReaderWatch {
  ReaderState state;
  std::int64_t started_at;  // monotonic ms
};

// What the status topic should say now: at most one is on its way, and a
// newer one takes the place of one that waits.
struct StatusSlot {
  char payload[status_payload_size];
  std::size_t length;
  char text[status_text_max];  // its text, for the status made anew on a new link
  std::size_t text_length;
  std::uint64_t version;  // of the status above
  std::uint64_t sent;     // the version on its way on this link (0: none)
  std::uint64_t taken;    // the version the site acknowledged
  int mid;
  std::uint64_t said;  // the statuses made on this link
};

struct Publisher {
  PublishSettings settings;
  char password[1024];
  Journal journal;
  bool kernel_clock;  // may ask the kernel whether the clock is set
  SiteLink site;
  InFlightWindow window;
  Hold hold;
  PublisherVoice voice;
  LineInput input;
  ReaderWatch reader;
  StatusSlot status;
};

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
