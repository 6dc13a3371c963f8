// cardmon-view: the site at a glance, read-only, over HTTP: the readers
// with their status, the cards as they come, a search, a JSON API and
// Prometheus' /metrics, from the logbook's store, which it never writes.
// On this machine's loopback unless given TLS and the site's authority.
#include <poll.h>

#include <cstring>
#include <initializer_list>

#include "daemon/clock.h"
#include "daemon/exit_status.h"
#include "daemon/notify.h"
#include "daemon/program.h"
#include "daemon/stop_signals.h"
#include "daemon/write_all.h"
#include "view/site_view.h"
#include "view/view_server.h"
#include "view/view_settings.h"

namespace {

constexpr char usage[] =
    "usage: cardmon-view STORE [--listen ADDRESS:PORT]\n"
    "                    [--tls-cert FILE --tls-key FILE --client-ca FILE]\n"
    "                    [--certificate FILE]...\n"
    "       cardmon-view --help | --version\n"
    "The site's readers and cards as the logbook (cardmon-cards) keeps them in STORE,\n"
    "read only, over HTTP: a page (/) with each reader's status and the cards as they\n"
    "come, a search, a JSON API (/api/readers, /api/cards, /api/events, /api/stream)\n"
    "and Prometheus' /metrics. At 127.0.0.1:8088 unless --listen; at an address beyond\n"
    "this machine only over TLS, answering clients with a certificate of the site's\n"
    "authority (--client-ca). --certificate: a certificate whose expiry /metrics gives.\n"
    "Times in the local time zone, each with its offset. See cardmon-view(1).\n";

void say(const char* text) { say_line("cardmon-view", text); }

}  // namespace

int main(int argc, char** argv) {
  constinit static ViewSettings settings;
  char error[5000];
  if (!read_view_settings(argc, argv, settings, error, sizeof error)) {
    say(error);
    return status_usage;
  }
  if (settings.help) {
    return answer_help(usage);
  }
  if (settings.version) {
    return answer_version("cardmon-view", CARDMON_VERSION);
  }
  StopSignals signals;
  stop_signals_catch(signals);
  constinit static SiteView view;
  view.address = settings.store;
  view.certificates = settings.certificates;
  view.certificate_count = settings.certificate_count;
  // The store at once: a view that cannot read it says so now, not at its
  // first request.
  if (!site_view_ready(view)) {
    say(view.store.error);
    const bool person = view.store.needs_person;
    site_view_close(view);
    return person ? status_config : 1;
  }
  constinit static ViewServer server;
  bool needs_person = false;
  if (!view_server_start(server, view, settings, needs_person)) {
    say(server.error);
    view_server_stop(server);
    site_view_close(view);
    return needs_person ? status_config : 1;
  }
  char line[4400];
  std::size_t n = 0;
  for (const char* part :
       {"serving ", settings.store, " at ", settings.tls_cert != nullptr ? "https://" : "http://",
        settings.listen, "/"}) {
    const std::size_t length = std::strlen(part);
    if (n + length < sizeof line) {
      std::memcpy(line + n, part, length);
      n += length;
    }
  }
  line[n] = '\0';
  say(line);
  notify_status(line);
  while (stop_signal_seen() == 0) {
    wait_until(nullptr, 0, monotonic_ms() + 3600000, signals);
  }
  view_server_stop(server);
  site_view_close(view);
  return 0;
}
