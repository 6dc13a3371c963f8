// The logbook's client of the broker: one persistent session over TLS, the
// readers' card and status topics, and the loop that hands what arrives to
// the logbook and lets the acknowledgements go only once it is on the
// disk.
#pragma once

#include <mosquitto.h>

#include "daemon/stop_signals.h"
#include "site/broker_link.h"
#include "site/cards_settings.h"
#include "site/logbook.h"

struct LogbookClient {
  Logbook* book;
  const CardsSettings* settings;
  mosquitto* mqtt;
  BrokerLink link;
  bool linked;              // a connection made, whether or not its CONNACK came
  char library_error[512];  // libmosquitto's last word on an error (OpenSSL's)
};

// The library's client for SETTINGS with PASSWORD (wiped after): 0, or the
// status to end with (said).
int client_make(LogbookClient& client, Logbook& book, const CardsSettings& settings,
                char (&password)[1024]);
// Until a stop signal, or a failure of the disk or the link's library: the
// status to end with. At a stop: the acknowledgements of what is written,
// then a clean goodbye (the session stays).
int client_run(LogbookClient& client, const StopSignals& signals);
void client_free(LogbookClient& client);
